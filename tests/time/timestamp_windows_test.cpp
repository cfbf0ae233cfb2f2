// The offset of a real Windows time zone, as the run's start time sees it and at any moment
// asked about.
//
// Runs only when TESSALEAF_TEST_ZONE names the zone the process was started in (see
// time_zones.cmake: under Wine, TZ on the host sets the Windows time zone). The expected
// values come from the zone's daylight-saving rule (support/zone_rules.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/platform.h"
#include "platform/ticks.h"
#include "support/zone_rules.h"
#include "time/calendar.h"
#include "time/timestamp.h"

namespace tessaleaf {
namespace {

using testing::FloorDiv;
using testing::kZones;
using testing::Zone;

std::int32_t ExpectedOffset(const Zone& zone, std::int64_t ticks) {
  return testing::ExpectedOffsetAt(zone, FloorDiv(ticks, kTicksPerSecond));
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
  const std::int64_t before = platform.clockTicks().ticks;
  const Timestamp now = Timestamp::now();
  const std::int32_t asked = platform.utcOffsetMinutesAt(before / kTicksPerSecond);
  const std::int64_t after = platform.clockTicks().ticks;
  const std::int32_t expected = ExpectedOffset(*zone, before);
  if (ExpectedOffset(*zone, after) != expected) GTEST_SKIP() << "the clock crossed a change";

  EXPECT_EQ(now.utcOffsetMinutes, expected) << now.toString();
  EXPECT_EQ(asked, expected);
  // The local fields are the clock moved by that offset.
  EXPECT_GE(now.toUtcTicks(), FloorDiv(before, kTicksPerSecond) * kTicksPerSecond);
  EXPECT_LE(now.toUtcTicks(), after);
}

// The offset asked for a moment is the one in force then, not now: a summer time asked in
// winter is an hour off otherwise (a time typed for --as-of, a run's name). The moments are in
// this year, whose rules every zone's data holds.
TEST(WindowsTimeZoneTest, TheOffsetAskedIsTheOneInForceAtThatMoment) {
  const testing::Zone* zone = testing::ZoneOfThisRun();
  if (zone == nullptr) GTEST_SKIP() << "runs only in a zone chosen by TESSALEAF_TEST_ZONE";
  Platform& platform = CurrentPlatform();
  const std::int64_t year = testing::YearOf(platform.clockTicks().ticks / kTicksPerSecond);
  for (const std::int64_t month : {1, 4, 7, 10, 12}) {
    const std::int64_t moment = DaysFromCivil(year, month, 15) * 86400 + 12 * 3600;
    SCOPED_TRACE(::testing::Message() << year << "-" << month << "-15 12:00 UTC");
    EXPECT_EQ(platform.utcOffsetMinutesAt(moment), testing::ExpectedOffsetAt(*zone, moment));
  }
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
    SCOPED_TRACE(::testing::Message() << c.zone << " " << c.unixSeconds);
    for (const Zone& zone : kZones) {
      if (zone.name == c.zone) {
        EXPECT_EQ(zone.inDaylightTime(c.unixSeconds), c.daylight);
      }
    }
  }
}

}  // namespace
}  // namespace tessaleaf
