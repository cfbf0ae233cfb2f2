/*
 * Checks the two texts made from the time between two clock readings, which count 10'000'000 ticks
 * to the second. Tables pair a distance in ticks with the expected text for each format, and a
 * last test repeats both formats under a foreign global locale.
 */
#include "cli/elapsed_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <locale>
#include <string>

#include "platform/ticks.h"

namespace tessaleaf {
namespace {

struct TimeCase {
  std::int64_t ticks;
  const char* shown;
};

TEST(PhaseSecondsTest, ShowsSixSignificantDigitsWithoutTrailingZeros) {
  const TimeCase cases[] = {
      {312'000, "0.0312"},       {25'000'000, "2.5"},         {0, "0"},
      {150, "1.5e-05"},          {1'234'567'890, "123.457"},  {10'000'000, "1"},
      {1, "1e-07"},              {99'999'999'990, "10000"},   {-5'000'000, "-0.5"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.ticks);
    // Starting at 1'000 instead of 0 shows that the start is subtracted: in the row of 0 ticks,
    // the end reading alone would give 0.0001.
    EXPECT_EQ(PhaseSeconds(ClockTime{1'000}, ClockTime{1'000 + c.ticks}), c.shown);
  }
}

TEST(TotalSecondsTest, CutsToWholeMillisecondsAndShowsSixDecimals) {
  const TimeCase cases[] = {
      {123'456'789, "12.345000"},  // 12.3456789 s: the 0.6789 ms are cut, not rounded
      {0, "0.000000"},
      {9'999, "0.000000"},          // below one millisecond
      {10'000, "0.001000"},
      {36'000'000'000, "3600.000000"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(TotalSeconds(ClockTime{5}, ClockTime{5 + c.ticks}), c.shown);
  }
}

// A user's locale with a decimal comma and digit grouping must not change the log lines.
class CommaLocale : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(ElapsedTimeTest, KeepsAPointWhateverTheGlobalLocale) {
  // The new locale owns the facet and deletes it. At 1234.56789 s grouping would show as well, as
  // in 1.234,57.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaLocale));
  const std::string phase = PhaseSeconds(ClockTime{0}, ClockTime{12'345'678'900});
  const std::string total = TotalSeconds(ClockTime{0}, ClockTime{12'345'678'900});
  // Restored before the checks, so that later tests run under the earlier locale even if one
  // fails.
  std::locale::global(previous);
  EXPECT_EQ(phase, "1234.57");
  EXPECT_EQ(total, "1234.567000");
}

}  // namespace
}  // namespace tessaleaf
