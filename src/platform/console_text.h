// Text for the console and the log, and the command line as the program reads it: what the
// platform's conventions decide (its encoding, its form of a path, its program's name) without
// a call to the system that can fail. Nothing here raises, unless a function says so.
// Implemented per platform beside the console (console_*.cpp, names_posix.cpp) and shared in
// platform_common.cpp. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaleaf {

// The byte of Windows-1252 that WideCharToMultiByte(1252, 0, ...) gives for one UTF-16 unit,
// best-fit replacements included; '?' where it would use its default character.
char ConsoleByteOf(char16_t unit);

// How console and log text is encoded: Windows-1252 on Windows, UTF-8 on Linux.
enum class ConsoleEncoding {
  // One byte per UTF-16 code unit, as WideCharToMultiByte gives it for code page 1252, best
  // fit included (ConsoleByteOf); "?" for a unit that has none.
  Windows1252,
  // UTF-8, in which every name can be written; "?" for each unit of a name that is not text (a
  // lone surrogate, such as a byte of a Linux name that is not UTF-8).
  Utf8,
};

// How this platform's console and log text is encoded: Windows-1252 on Windows (what the
// console shows), UTF-8 on Linux (which loses nothing).
ConsoleEncoding NativeConsoleEncoding();

// Text for a console or log line, in the platform's encoding (or the one given). A control
// character (U+0000 to U+001F, U+007F to U+009F) becomes "?", so that no name can split or
// garble a line. Never fails. Every name put into a console or log line is narrowed with it.
std::string ToConsoleText(std::u16string_view text);
std::string ToConsoleText(std::u16string_view text, ConsoleEncoding encoding);

// `path` as this platform shows it to a user: unchanged on Windows (the extended-length form);
// on Linux the native path (no `\\?\` prefix, `/` between names, a `\` inside a name as
// itself), still as UTF-16.
std::u16string DisplayFormOf(const std::u16string& path);

// A path of the program for a console or log line: DisplayFormOf, then ToConsoleText. Every
// path put into a console or log line is shown with it.
std::string ToConsolePath(const std::u16string& path);

// --- The command line ---------------------------------------------------------------------

// Whether `text` is something this platform's command line can hold: on Windows valid UTF-16
// (what the command line is made of); on Linux anything, since the native-name mapping gives
// every byte string a UTF-16 form.
bool IsNativeText(std::u16string_view text);

// The program's file name in the usage line: "tessaleaf.exe" on Windows, "tessaleaf" on Linux.
std::string_view ProgramFileName();

// The command line of a POSIX process as UTF-16, through the native-name mapping that
// platform.h describes.
std::vector<std::u16string> ArgumentsFromNative(int argc, char** argv);

}  // namespace tessaleaf
