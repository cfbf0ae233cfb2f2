/*
 * Expands a 32-bit seed into two 64-bit engine outputs and formats their hexadecimal digits as a
 * log file name.
 */
#include "log/log_name.h"

#include <random>

namespace tessaleaf {

std::string ToHex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Filled from the end, since the lowest four bits come out first: 0x1f gives fourteen zeros,
  // then "1f".
  for (auto digit = text.rbegin(); digit != text.rend(); ++digit) {
    *digit = kDigits[value & 0xf];
    value >>= 4;
  }
  return text;
}

std::string FormatLogId(std::uint64_t a, std::uint64_t b) {
  const std::string high = ToHex(a);
  const std::string low = ToHex(b);
  return high.substr(0, 8) + "-" + high.substr(8, 4) + "-" + high.substr(12, 4) + "-" +
         low.substr(0, 4) + "-" + low.substr(4, 12);
}

std::string LogFileName(std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  // Separate statements fix which output is `a`; as call arguments their order would be
  // unspecified.
  const std::uint64_t a = engine();
  const std::uint64_t b = engine();
  return "log_" + FormatLogId(a, b) + ".txt";
}

std::string NewLogFileName() {
  std::random_device source;
  return LogFileName(static_cast<std::uint32_t>(source()));
}

}  // namespace tessaleaf
