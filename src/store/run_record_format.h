// How the lines of a run record are framed on disk (see run_record.h): the first line, the
// versions, and each line's checksum. The writer and the reader of records share it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaleaf::record_format {

inline constexpr std::string_view kFirstWord = "tessaleaf run record";
inline constexpr int kVersion = 3;
inline constexpr int kOldestVersion = 1;  // 1 holds no "hash" lines
inline constexpr int kFirstHashVersion = 2;
inline constexpr int kFirstCheckedVersion = 3;  // each line ends with its checksum

// `lines` (each ended by LF) with each line's checksum put before its LF: a TAB and 8 lower-case
// hex digits, the low 32 bits of the XXH3 128-bit hash of the line's bytes before that TAB.
std::string WithChecksums(std::string_view lines);

// The bytes of `line` (without its LF) before its checksum, when the checksum is there and
// matches them; nothing otherwise.
std::optional<std::string_view> CheckedContent(std::string_view line);

// Whether `content` starts with a word a record's line starts with and has as many fields as
// such a line: how a reader of a version without checksums tells a line from what is no line.
bool HasLineShape(std::string_view content);

}  // namespace tessaleaf::record_format
