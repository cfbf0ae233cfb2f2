/*
 * Pins the text form of log file names from the bottom up: the hex form of one 64-bit value, the
 * grouped id built from two such values, and the whole name. A fixed seed allows exact text to be
 * compared; names drawn afresh can only be matched against a pattern and against each other.
 */
#include "log/log_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>

namespace tessaleaf {
namespace {

TEST(ToHexTest, SixteenLowercaseDigitsWithLeadingZeros) {
  struct Case {
    std::uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0000000000000000"},
      {255, "00000000000000ff"},
      {0x0123456789abcdefULL, "0123456789abcdef"},
      {std::numeric_limits<std::uint64_t>::max(), "ffffffffffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToHex(c.value), c.text);
  }
}

TEST(FormatLogIdTest, SplitsBothValuesIntoFiveGroups) {
  // The first value fills the groups of 8, 4 and 4 digits and the second those of 4 and 12, so the
  // values meet at the third hyphen.
  EXPECT_EQ(FormatLogId(0x0123456789abcdefULL, 0xfedcba9876543210ULL),
            "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(FormatLogId(0, 1), "00000000-0000-0000-0000-000000000001");
}

// 5489 is the engine's default seed; its first 64-bit value is known independently.
TEST(LogFileNameTest, UsesTheFirstTwoValuesOfTheSeededEngine) {
  const std::string name = LogFileName(5489);
  EXPECT_EQ(name.substr(0, 23), "log_c96d191c-f6f6-aea6-");
  // "log_" takes 4 characters, the id 36 with its hyphens and ".txt" 4, so the extension starts at
  // 40.
  EXPECT_EQ(name.size(), 44u);
  EXPECT_EQ(name.substr(40), ".txt");
  EXPECT_EQ(LogFileName(5489), name);
  EXPECT_NE(LogFileName(5490), name);
}

TEST(LogFileNameTest, NewNamesHaveTheFormAndDifferFromCallToCall) {
  const std::regex form("log_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.txt");
  const std::string first = NewLogFileName();
  const std::string second = NewLogFileName();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  // Two processes started at once draw separately from the random source; two calls do too.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace tessaleaf
