// Path forms and text conversions used at every boundary of the program. None of these
// touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaleaf {

// A user-given directory path in extended-length form: a trailing colon gets a backslash
// (C: is the drive's root), then AddLongPathPrefix. Nothing else changes. Throws
// std::out_of_range on an empty path.
std::u16string NormalizePath(const std::u16string& path);

// `\\?\` paths unchanged; `\\server\share` becomes `\\?\UNC\server\share`; anything else
// gets `\\?\` in front.
std::u16string AddLongPathPrefix(const std::u16string& path);

// Whether the path names a network location (`\\server...` or `\\?\UNC\...`).
bool IsUncPath(const std::u16string& path);

// The parent, one backslash, the child. A parent that already ends with a backslash gets no
// second one: a path never holds an empty component, which `\\?\` paths reject.
std::u16string JoinPath(const std::u16string& parent, const std::u16string& child);

// A root folder followed by a relative path that starts with a backslash (\docs\a.txt), with
// no separator added. A root that already ends with a backslash (a drive root \\?\C:\) gives
// up its own, so the result never holds an empty component, which `\\?\` paths reject. An
// empty relative path gives the root unchanged.
std::u16string AppendRelativePath(const std::u16string& root, const std::u16string& relative);

// Strict UTF-16 to UTF-8; nothing when the text holds a lone surrogate.
std::optional<std::string> TryToUtf8(std::u16string_view text);
// The same; a lone surrogate throws std::range_error("bad conversion").
std::string ToUtf8(std::u16string_view text);

// Strict UTF-8 to UTF-16; nothing for malformed, overlong, truncated or surrogate-encoding
// input. A byte-order mark is kept as U+FEFF.
std::optional<std::u16string> TryFromUtf8(std::string_view text);
// The same; input that is not UTF-8 throws std::range_error("bad conversion").
std::u16string FromUtf8(std::string_view text);

// ASCII text as UTF-16 (program-made names and constants).
std::u16string AsciiToUtf16(std::string_view ascii);

}  // namespace tessaleaf
