// The random name of a run's temporary log file.
#pragma once

#include <cstdint>
#include <string>

namespace tessaleaf {

// Exactly 16 lowercase hexadecimal digits, most significant first, with leading zeros.
std::string ToHex(std::uint64_t value);

// The 36-character identifier 8-4-4-4-12 made of the digits of `a`, then those of `b`:
// 128 random bits, with no version or variant marks.
std::string FormatLogId(std::uint64_t a, std::uint64_t b);

// "log_" + FormatLogId(a, b) + ".txt", where a and b are the first two values of an
// MT19937-64 engine seeded with `seed`.
std::string LogFileName(std::uint32_t seed);

// LogFileName of one value of the system's non-deterministic random source, so that two
// processes started at the same moment get different names.
std::string NewLogFileName();

}  // namespace tessaleaf
