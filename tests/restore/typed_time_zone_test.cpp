// A local time typed for --as-of or --before is read with the offset in force on its own date,
// not today's: a summer morning typed in winter is that morning. Runs only when
// TESSALEAF_TEST_ZONE names the zone the process runs in (tests/time/time_zones.cmake: TZ sets
// it, the process's own on Linux, Wine's Windows zone under Wine).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "paths/text.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "restore/restore_request.h"
#include "restore/typed_time.h"
#include "support/zone_rules.h"
#include "time/calendar.h"

namespace tessaleaf {
namespace {

std::string TwoDigits(std::int64_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

TEST(TypedTimeZoneTest, ALocalTimeIsReadWithTheOffsetInForceOnItsDate) {
  const testing::Zone* zone = testing::ZoneOfThisRun();
  if (zone == nullptr) GTEST_SKIP() << "runs only in a zone chosen by TESSALEAF_TEST_ZONE";
  // This year, whose rules every zone's data holds; one date in each half of the year, so
  // that one of them lies in the other season than today in a zone that changes.
  const std::int64_t year = testing::YearOf(CurrentPlatform().clockTicks().ticks / kTicksPerSecond);
  for (const std::int64_t month : {1, 7}) {
    const std::string typed = std::to_string(year) + "-" + TwoDigits(month) + "-01 09:30";
    SCOPED_TRACE(typed);
    const std::int64_t asIfUtc = DaysFromCivil(year, month, 1) * 86400 + 9 * 3600 + 30 * 60;
    // Far from a change: the offset an hour either way is the same.
    const std::int32_t offset =
        testing::ExpectedOffsetAt(*zone, asIfUtc - zone->standardOffset * 60);
    const std::optional<TypedTime> read = ParseTypedTime(FromUtf8(typed));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->start.utcOffsetMinutes, offset);
    EXPECT_EQ(read->start.toUtcTicks(), (asIfUtc - std::int64_t{offset} * 60) * kTicksPerSecond);
  }
}

}  // namespace
}  // namespace tessaleaf
