#include "restore/typed_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "paths/text.h"
#include "support/fake_clock.h"

namespace tessaleaf {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// The times a person types, read on a machine whose clock stands at 2026-12-18 00:30 local
// time, one hour east of UTC: the seconds each names, first and last, as the store writes
// times; "latest" for the newest run; nothing for text no form takes.
TEST(TypedTimeTest, EachFormNamesItsSecondsAndAnythingElseIsNone) {
  FakeClockPlatform platform(Timestamp{2026, 12, 17, 23, 30, 0, 0}.toUtcTicks());
  platform.setUtcOffsetMinutes(60);
  ScopedPlatform installed(platform);
  const struct {
    std::string typed;
    std::string first;  // empty: not a time; "latest": the newest run
    std::string last;
  } cases[] = {
      {"2026-12-16", "2026-12-16T000000+0100", "2026-12-16T235959+0100"},
      {"2026-12-16T23:38", "2026-12-16T233800+0100", "2026-12-16T233859+0100"},
      {"2026-12-16 23:38:29", "2026-12-16T233829+0100", "2026-12-16T233829+0100"},
      {"2026-12-16  9:05", "2026-12-16T090500+0100", "2026-12-16T090559+0100"},
      {"2026-12-16T23:38Z", "2026-12-16T233800+0000", "2026-12-16T233859+0000"},
      {"2026-12-16 23:38 -05:30", "2026-12-16T233800-0530", "2026-12-16T233859-0530"},
      {"2026-12-16Z", "2026-12-16T000000+0000", "2026-12-16T235959+0000"},
      // A run's name as the store writes it, with its zone, with Z, or without one (local).
      {"2026-12-16T233829+0100", "2026-12-16T233829+0100", "2026-12-16T233829+0100"},
      {"2026-12-16T233829Z", "2026-12-16T233829+0000", "2026-12-16T233829+0000"},
      {"2026-12-16T233829", "2026-12-16T233829+0100", "2026-12-16T233829+0100"},
      {"  2026-12-16T233829+0100 \r\n", "2026-12-16T233829+0100", "2026-12-16T233829+0100"},
      // Today is the date where the zone typed is: still the 17th in UTC.
      {"today", "2026-12-18T000000+0100", "2026-12-18T235959+0100"},
      {"Yesterday", "2026-12-17T000000+0100", "2026-12-17T235959+0100"},
      {"yesterday 23:38", "2026-12-17T233800+0100", "2026-12-17T233859+0100"},
      {"12:31", "2026-12-18T123100+0100", "2026-12-18T123159+0100"},
      {"12:31:18", "2026-12-18T123118+0100", "2026-12-18T123118+0100"},
      {"12:31 +01:00", "2026-12-18T123100+0100", "2026-12-18T123159+0100"},
      {"12:31Z", "2026-12-17T123100+0000", "2026-12-17T123159+0000"},
      {"today Z", "2026-12-17T000000+0000", "2026-12-17T235959+0000"},
      {"latest", "latest", ""},
      {" LATEST ", "latest", ""},
      {"", "", ""},
      {"last week", "", ""},
      {"16.12.2026", "", ""},
      {"2026-12-16T23:38:29+1", "", ""},
      {"2026-13-01", "", ""},
      {"24:00", "", ""},
      {"12:60", "", ""},
      {"123118", "", ""},
      {"2026-12-16T", "", ""},
      {"todays", "", ""},
      {"latest 12:00", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::optional<TypedTime> read = ParseTypedTime(FromUtf8(c.typed));
    if (c.first.empty()) {
      EXPECT_FALSE(read.has_value());
      continue;
    }
    ASSERT_TRUE(read.has_value());
    if (c.first == "latest") {
      EXPECT_TRUE(read->latest);
      continue;
    }
    EXPECT_FALSE(read->latest);
    EXPECT_EQ(read->start.toString(), c.first);
    EXPECT_EQ(read->last.toString(), c.last);
  }
}

// A day on which the clocks change is as long as the zone makes it: its last second is the
// one before the next day's midnight, with the offset in force then.
TEST(TypedTimeTest, ADayOfAClockChangeEndsWithTheOffsetInForceAtItsEnd) {
  // One hour east of UTC until 2026-03-29 01:00 UTC, two hours from then on.
  struct ChangingZone : FakeClockPlatform {
    std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) override {
      const std::int64_t change = Timestamp{2026, 3, 29, 1, 0, 0, 0}.toUtcTicks() / kTicksPerSecond;
      return unixSeconds < change ? 60 : 120;
    }
  } platform;
  ScopedPlatform installed(platform);
  const std::optional<TypedTime> read = ParseTypedTime(u"2026-03-29");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->start.toString(), "2026-03-29T000000+0100");
  EXPECT_EQ(read->last.toString(), "2026-03-29T235959+0200");
  EXPECT_EQ(read->last.toUtcTicks() - read->start.toUtcTicks(), (23 * 3600 - 1) * kTicksPerSecond);
}

}  // namespace
}  // namespace tessaleaf
