// The offset of a real Windows time zone, as the run's start time sees it.
//
// Runs only when TESSALEAF_TEST_ZONE names the zone the process was started in (see
// time_zones.cmake: under Wine, TZ on the host sets the Windows time zone). Windows reports
// the offset in effect now, whatever the moment asked about, so the expected value comes
// from the zone's daylight-saving rule applied to the clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/platform.h"
#include "time/calendar.h"
#include "time/timestamp.h"

namespace tessaleaf {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// 0 for Sunday; 1970-01-01 was a Thursday.
std::int64_t WeekdayOf(std::int64_t days) { return ((days + 4) % 7 + 7) % 7; }

std::int64_t NthSunday(std::int64_t year, std::int64_t month, int n) {
  const std::int64_t first = DaysFromCivil(year, month, 1);
  return first + (7 - WeekdayOf(first)) % 7 + 7 * (n - 1);
}

std::int64_t LastSunday(std::int64_t year, std::int64_t month) {
  const std::int64_t last = DaysFromCivil(year, month + 1, 0);
  return last - WeekdayOf(last);
}

struct Zone {
  std::string_view name;
  std::int32_t standardOffset;
  std::int32_t daylightOffset;
  // Whether daylight-saving time is in effect at `unixSeconds`, by the zone's current law.
  bool (*inDaylightTime)(std::int64_t unixSeconds);
};

std::int64_t YearOf(std::int64_t unixSeconds) { return CivilFromSeconds(unixSeconds).year; }

bool NeverDaylight(std::int64_t) { return false; }

// From the last Sunday of March, 01:00 UTC, to the last Sunday of October, 01:00 UTC.
bool EuropeanDaylight(std::int64_t t) {
  const std::int64_t year = YearOf(t);
  return t >= LastSunday(year, 3) * 86400 + 3600 && t < LastSunday(year, 10) * 86400 + 3600;
}

// From the second Sunday of March, 02:00 EST, to the first Sunday of November, 02:00 EDT.
bool EasternUsDaylight(std::int64_t t) {
  const std::int64_t year = YearOf(t);
  return t >= NthSunday(year, 3, 2) * 86400 + 7 * 3600 &&
         t < NthSunday(year, 11, 1) * 86400 + 6 * 3600;
}

// Southern hemisphere, across the new year: from the first Sunday of October, 02:00 ACST,
// to the first Sunday of April, 03:00 ACDT (both 16:30 UTC the day before).
bool SouthAustralianDaylight(std::int64_t t) {
  const std::int64_t year = YearOf(t);
  const std::int64_t switchTime = -(7 * 3600 + 1800);
  return t < NthSunday(year, 4, 1) * 86400 + switchTime ||
         t >= NthSunday(year, 10, 1) * 86400 + switchTime;
}

constexpr Zone kZones[] = {
    {"Europe/Paris", 60, 120, EuropeanDaylight},
    {"America/New_York", -300, -240, EasternUsDaylight},
    {"Australia/Adelaide", 570, 630, SouthAustralianDaylight},
    {"Asia/Kolkata", 330, 330, NeverDaylight},
};

std::int32_t ExpectedOffset(const Zone& zone, std::int64_t ticks) {
  return zone.inDaylightTime(FloorDiv(ticks, kTicksPerSecond)) ? zone.daylightOffset
                                                               : zone.standardOffset;
}

TEST(WindowsTimeZoneTest, NowCarriesTheOffsetInEffectInTheZone) {
  const char* name = std::getenv("TESSALEAF_TEST_ZONE");
  if (name == nullptr) GTEST_SKIP() << "runs only in a zone chosen by TESSALEAF_TEST_ZONE";
  const Zone* zone = nullptr;
  for (const Zone& candidate : kZones) {
    if (candidate.name == name) zone = &candidate;
  }
  ASSERT_NE(zone, nullptr) << "no rule for the zone " << name;

  Platform& platform = CurrentPlatform();
  const std::int64_t before = platform.clockTicks();
  const Timestamp now = Timestamp::now();
  const std::int32_t asked = platform.utcOffsetMinutesAt(before / kTicksPerSecond);
  const std::int64_t after = platform.clockTicks();
  const std::int32_t expected = ExpectedOffset(*zone, before);
  if (ExpectedOffset(*zone, after) != expected) GTEST_SKIP() << "the clock crossed a change";

  EXPECT_EQ(now.utcOffsetMinutes, expected) << now.toString();
  EXPECT_EQ(asked, expected);
  // The local fields are the clock moved by that offset.
  EXPECT_GE(now.toUtcTicks(), FloorDiv(before, kTicksPerSecond) * kTicksPerSecond);
  EXPECT_LE(now.toUtcTicks(), after);
}

// The rules above are the oracle of the test; they must themselves be right.
TEST(WindowsTimeZoneTest, DaylightRulesKnowTheChangesOf2021) {
  struct Case {
    std::string_view zone;
    std::int64_t unixSeconds;
    bool daylight;
  };
  const Case cases[] = {
      {"Europe/Paris", 1616893199, false},  // 2021-03-28 00:59:59 UTC
      {"Europe/Paris", 1616893200, true},   // 2021-03-28 01:00:00 UTC
      {"Europe/Paris", 1635641999, true},   // 2021-10-31 00:59:59 UTC
      {"Europe/Paris", 1635642000, false},
      {"America/New_York", 1615705199, false},  // 2021-03-14 06:59:59 UTC
      {"America/New_York", 1615705200, true},
      {"America/New_York", 1636264799, true},  // 2021-11-07 05:59:59 UTC
      {"America/New_York", 1636264800, false},
      {"Australia/Adelaide", 1617467399, true},  // 2021-04-03 16:29:59 UTC
      {"Australia/Adelaide", 1617467400, false},
      {"Australia/Adelaide", 1633192199, false},  // 2021-10-02 16:29:59 UTC
      {"Australia/Adelaide", 1633192200, true},
      {"Asia/Kolkata", 1626350400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.unixSeconds);
    for (const Zone& zone : kZones) {
      if (zone.name == c.zone) {
        EXPECT_EQ(zone.inDaylightTime(c.unixSeconds), c.daylight);
      }
    }
  }
}

}  // namespace
}  // namespace tessaleaf
