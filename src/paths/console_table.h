// The Windows-1252 conversion of WideCharToMultiByte(1252, 0, ...) for every UTF-16 code
// unit, best-fit replacements included, as data: the POSIX build answers from it, and the
// Windows build's tests check it against the real call.
#pragma once

namespace tessaleaf {

// The byte for `unit`; '?' where WideCharToMultiByte uses its default character.
char ConsoleByteFromTable(char16_t unit);

}  // namespace tessaleaf
