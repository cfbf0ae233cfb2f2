/*
 * Checks the conversions of a timestamp in each direction: fields to text, text to fields, fields
 * to UTC ticks, and clock to local fields. Most tests walk a table of cases and name the current
 * one with SCOPED_TRACE, so a failure shows its text. Stamps are compared field by field where the
 * exact parts matter, and by ticks where only the moment does. The tests of the current time
 * install a fake clock with a set offset, so they depend neither on the machine's time nor on its
 * zone.
 */
#include "time/timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include "platform/ticks.h"
#include "support/fake_clock.h"

namespace tessaleaf {
namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Takes the fields in the order of the text form and stores them unchecked, so that cases can hold
// values no calendar has, such as month 13 or the 32-bit limits.
Timestamp Stamp(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                std::int32_t minute, std::int32_t second, std::int32_t offset) {
  Timestamp stamp;
  stamp.year = year;
  stamp.month = month;
  stamp.day = day;
  stamp.hour = hour;
  stamp.minute = minute;
  stamp.second = second;
  stamp.utcOffsetMinutes = offset;
  return stamp;
}

// One tuple compares all seven fields at once, the offset included, so two stamps for the same
// moment in different offsets count as different here.
auto Fields(const Timestamp& t) {
  return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.utcOffsetMinutes);
}

std::int64_t TicksOf(std::string_view text) {
  const std::optional<Timestamp> stamp = Timestamp::parse(text);
  EXPECT_TRUE(stamp.has_value()) << text;
  // A text that does not parse fails the test through the expectation above; the 0 only lets the
  // remaining cases run without reading an empty optional.
  return stamp ? stamp->toUtcTicks() : 0;
}

TEST(TimestampTest, DefaultIsAllZero) {
  EXPECT_EQ(Fields(Timestamp()), Fields(Stamp(0, 0, 0, 0, 0, 0, 0)));
  EXPECT_EQ(Timestamp().toString(), "0-00-00T000000+0000");
}

TEST(TimestampTest, ToStringWritesTheTextForm) {
  struct Case {
    Timestamp stamp;
    const char* text;
  };
  // The sign belongs to the whole offset, which is why -30 minutes gives -0030 although its hours
  // are 0. The last case has 2147483648 minutes, which is 35791394 hours and 8 minutes; that
  // magnitude does not fit in 32 bits, so negating the field in its own type would overflow.
  const Case cases[] = {
      {Stamp(2019, 3, 7, 14, 23, 5, 60), "2019-03-07T142305+0100"},
      {Stamp(2020, 11, 2, 9, 5, 0, -300), "2020-11-02T090500-0500"},
      {Stamp(2021, 1, 15, 23, 59, 59, 330), "2021-01-15T235959+0530"},
      {Stamp(2018, 7, 1, 0, 0, 0, 0), "2018-07-01T000000+0000"},
      {Stamp(2019, 3, 7, 14, 23, 5, -30), "2019-03-07T142305-0030"},
      // No fixed width for the year; wide fields are written in full, never cut.
      {Stamp(19, 3, 7, 14, 23, 5, 0), "19-03-07T142305+0000"},
      {Stamp(12345, 123, 7, 100, 23, 5, 6000), "12345-123-07T1002305+10000"},
      {Stamp(2019, -3, 7, 14, 23, 5, 0), "2019--3-07T142305+0000"},
      {Stamp(kInt32Max, 1, 1, 0, 0, 0, kInt32Min), "2147483647-01-01T000000-3579139408"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.stamp.toString(), c.text);
  }
}

TEST(TimestampTest, ParseReadsTheTextFormBack) {
  struct Case {
    const char* text;
    Timestamp stamp;
  };
  const Case cases[] = {
      {"2019-03-07T142305+0100", Stamp(2019, 3, 7, 14, 23, 5, 60)},
      // The "-" after the "T" is the offset's sign, not a date separator.
      {"2020-11-02T090500-0500", Stamp(2020, 11, 2, 9, 5, 0, -300)},
      {"2021-01-15T235959+0530", Stamp(2021, 1, 15, 23, 59, 59, 330)},
      {"2018-07-01T000000+0000", Stamp(2018, 7, 1, 0, 0, 0, 0)},
      {"0-00-00T000000+0000", Stamp(0, 0, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Timestamp> parsed = Timestamp::parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(Fields(*parsed), Fields(c.stamp));
    // These texts are in the exact form toString writes, so they must also survive the way back
    // unchanged.
    EXPECT_EQ(parsed->toString(), c.text);
  }
}

// Fields are read like the standard string-to-integer conversion: free width, white space
// and a sign in front, anything after the digits ignored, no range check.
TEST(TimestampTest, ParseAcceptsWhatTheFieldConversionAccepts) {
  struct Case {
    const char* text;
    Timestamp stamp;
  };
  // The time is cut into pairs of characters before conversion: 14+305 is read as 14, +3 and 05.
  // An offset of +9999 is 99 hours and 99 minutes, 99 * 60 + 99 = 6039. Text is not compared here,
  // because toString would write most of these stamps differently.
  const Case cases[] = {
      {"19-3-7T142305+0100", Stamp(19, 3, 7, 14, 23, 5, 60)},
      {"2019-13-07T142305+0100", Stamp(2019, 13, 7, 14, 23, 5, 60)},
      {"2019-03-07T999999+9999", Stamp(2019, 3, 7, 99, 99, 99, 6039)},
      {" 2019-\t3-+07T 1 2 3+ 1 1", Stamp(2019, 3, 7, 1, 2, 3, 61)},
      {"2019x-03-07T1a2b3c+0100", Stamp(2019, 3, 7, 1, 2, 3, 60)},
      {"2019-03-07T14+305-0100", Stamp(2019, 3, 7, 14, 3, 5, -60)},
      {"2147483647-03-07T142305+0100", Stamp(kInt32Max, 3, 7, 14, 23, 5, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Timestamp> parsed = Timestamp::parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(Fields(*parsed), Fields(c.stamp));
  }
}

TEST(TimestampTest, ParseRejectsEverythingElseWithoutRaising) {
  // Lengths and the number of date fields are strict even though the fields themselves are read
  // loosely. In the date each dash separates, so 2019--07 has an empty month and is refused, not
  // read as month -7.
  const char* const texts[] = {
      "",
      "2019-03-07 142305+0100",  // no T
      "2019-03-07t142305+0100",  // case counts
      "2019-03-07T142305",       // no sign after the T
      "2019-03-07T142305 0100",
      "2019-03-07T14230+0100",    // 5-character time
      "2019-03-07T1423055+0100",  // 7-character time
      "2019-03-07T142305+100",    // 4-character offset
      "2019-03-07T142305+01000",  // 6-character offset
      "2019-03-07T142305+01:00",
      "2019-03-07-01T142305+0100",  // four date fields
      "2019-03T142305+0100",        // two date fields
      "2019T142305+0100",           // one date field
      "T142305+0100",               // empty date
      "2019--07T142305+0100",       // empty month
      "2019-03-07T14ab05+0100",     // letters in fields
      "2019-xx-07T142305+0100",
      "2019-03-07T142305+ab00",
      "2019-03-07T  2305+0100",   // a field of white space only
      "2019-+ 3-07T142305+0100",  // a sign must be followed by digits
      "++2019-03-07T142305+0100",
      "2147483648-03-07T142305+0100",  // beyond 32 bits
      "99999999999999999999-03-07T142305+0100",
      "2019-03-99999999999999999999T142305+0100",
      "latest_2019-03-07T142305+0100",
      "2019-03-07T142305+0100.txt",
      "2019-03-07T142305+0100 (2)",
      "2019-03-07T142305+0100T",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Declared outside the macro so that the result can still be checked after it; it is empty
    // before the call, so the second expectation alone would not notice an exception.
    std::optional<Timestamp> parsed;
    EXPECT_NO_THROW(parsed = Timestamp::parse(text));
    EXPECT_FALSE(parsed.has_value());
  }
}

TEST(TimestampTest, PartialParsersSetOnlyTheirOwnFields) {
  // Each partial parser returns a whole stamp in which the fields it does not read stay 0.
  const auto date = ParseDate("2019-03-07");
  ASSERT_TRUE(date.has_value());
  EXPECT_EQ(Fields(*date), Fields(Stamp(2019, 3, 7, 0, 0, 0, 0)));

  const auto time = ParseTime("142305");
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(Fields(*time), Fields(Stamp(0, 0, 0, 14, 23, 5, 0)));

  const auto offset = ParseUtcOffset("-0530");
  ASSERT_TRUE(offset.has_value());
  // The sign covers the minutes as well as the hours: -(5 * 60 + 30) = -330.
  EXPECT_EQ(Fields(*offset), Fields(Stamp(0, 0, 0, 0, 0, 0, -330)));

  EXPECT_FALSE(ParseDate("2019-03").has_value());
  EXPECT_FALSE(ParseTime("14:23:05").has_value());
  // Both texts have the right length of five characters, but the first of them must be a plus or a
  // minus.
  EXPECT_FALSE(ParseUtcOffset("0100+").has_value());
  EXPECT_FALSE(ParseUtcOffset("*0100").has_value());
}

TEST(TimestampTest, ToUtcTicksGivesTheMomentInUtc) {
  struct Case {
    const char* text;
    std::int64_t ticks;
  };
  // The local fields are turned into seconds first, then the offset is subtracted, at 600,000,000
  // ticks a minute. For 1969-12-31T190000-0500 the local year is before 1970, so the seconds are
  // -1, and the 300 minutes still add 180,000,000,000 ticks. A second of 60 at the end of 3000
  // carries into 3001 and so leaves the range.
  const Case cases[] = {
      {"1970-01-01T010000+0100", 0},
      {"1970-01-01T000100+0000", 600'000'000},
      // The range is checked on the local fields: this is 1970-01-01 00:00 UTC, but not 0.
      {"1969-12-31T190000-0500", -kTicksPerSecond + 180'000'000'000},
      {"1970-01-01T000000-0100", 36'000'000'000},
      {"2019-03-07T142305+0100", 1551964985 * kTicksPerSecond},
      {"1970-01-01T007500+0000", (3600 + 15 * 60) * kTicksPerSecond},  // minute 75
      {"3000-12-31T235959+0000", 32535215999 * kTicksPerSecond},       // last valid second
      // Outside 1970 to 3000 (local) the seconds are -1, and the offset still applies.
      {"3001-01-01T000000+0000", -kTicksPerSecond},
      {"3000-12-31T235960+0000", -kTicksPerSecond},
      {"1969-12-31T235959+0000", -kTicksPerSecond},
      {"1970-01-01T000000+0100", 0 - 36'000'000'000},
      {"1969-12-31T235959+0100", -kTicksPerSecond - 36'000'000'000},
      {"0-00-00T000000+0000", -kTicksPerSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TicksOf(c.text), c.ticks);
  }
  // Year 0 lies outside the range and the offset is 0, which leaves just the -1 second.
  EXPECT_EQ(Timestamp().toUtcTicks(), -kTicksPerSecond);
}

TEST(TimestampTest, OutOfRangeFieldsCarryIntoLargerUnits) {
  // Month 13 is January of the next year, day 0 the last day of the month before (29 February in
  // 2020), and 24:59:60 is 01:00:00 the next day. An offset of 0099 is 99 minutes, the same as
  // 0139.
  EXPECT_EQ(TicksOf("2019-13-07T142305+0100"), TicksOf("2020-01-07T142305+0100"));
  EXPECT_EQ(TicksOf("2020-03-00T000000+0000"), TicksOf("2020-02-29T000000+0000"));
  EXPECT_EQ(TicksOf("2019-03-07T245960+0000"), TicksOf("2019-03-08T010000+0000"));
  EXPECT_EQ(TicksOf("2019-00-31T000000+0000"), TicksOf("2018-12-31T000000+0000"));
  EXPECT_EQ(TicksOf("2019-03-07T142305+0099"), TicksOf("2019-03-07T142305+0139"));
}

TEST(TimestampTest, ExtremeFieldsNeitherOverflowNorCrash) {
  // Widened to 64 bits before multiplying, as the product is about 1.3e18.
  const std::int64_t offsetTicks = std::int64_t{kInt32Max} * 600'000'000;
  EXPECT_EQ(Stamp(kInt32Max, kInt32Max, kInt32Max, kInt32Max, kInt32Max, kInt32Max, kInt32Max)
                .toUtcTicks(),
            -kTicksPerSecond - offsetTicks);
  // The smallest 32-bit value is one further from zero than the largest, hence one more minute of
  // 600,000,000 ticks; its sign turns around because the offset is subtracted.
  EXPECT_EQ(Stamp(kInt32Min, kInt32Min, kInt32Min, kInt32Min, kInt32Min, kInt32Min, kInt32Min)
                .toUtcTicks(),
            -kTicksPerSecond + offsetTicks + 600'000'000);
  // Carried back into range: 1970 plus 2147483647 seconds is 2038-01-19 03:14:07.
  EXPECT_EQ(Stamp(1970, 1, 1, 0, 0, kInt32Max, 0).toUtcTicks(), kInt32Max * kTicksPerSecond);
}

TEST(TimestampTest, OrdersByTheMomentNotByTheText) {
  // All three texts name 13:23:05 UTC: 14:23:05 less one hour, and 08:23:05 plus five.
  EXPECT_EQ(TicksOf("2019-03-07T142305+0100"), TicksOf("2019-03-07T132305+0000"));
  EXPECT_EQ(TicksOf("2019-03-07T142305+0100"), TicksOf("2019-03-07T082305-0500"));
  // Earlier text, later moment: 09:00 at UTC-05:00 is 14:00 UTC, after 13:23 UTC.
  EXPECT_GT(TicksOf("2019-03-07T090000-0500"), TicksOf("2019-03-07T142305+0100"));
  // Across a daylight-saving change: 02:30 summer time comes before 02:15 winter time.
  EXPECT_LT(TicksOf("2021-10-31T023000+0200"), TicksOf("2021-10-31T021500+0100"));
}

TEST(TimestampTest, NowBreaksTheClockDownInTheLocalOffset) {
  struct Case {
    std::int64_t ticks;
    std::int32_t offset;
    const char* text;
  };
  const Case cases[] = {
      // The part of a second is dropped, not rounded.
      {1551964985 * kTicksPerSecond + 9'999'999, 60, "2019-03-07T142305+0100"},
      {1604325900 * kTicksPerSecond, -300, "2020-11-02T090500-0500"},
      {1610735399 * kTicksPerSecond, 330, "2021-01-15T235959+0530"},  // UTC still the 15th
      {1530403200 * kTicksPerSecond, 0, "2018-07-01T000000+0000"},
      {(1530403200 + 5 * 3600) * kTicksPerSecond, -300, "2018-07-01T000000-0500"},
      {(1530403200 + 4 * 3600) * kTicksPerSecond, -300, "2018-06-30T230000-0500"},
      {951782400 * kTicksPerSecond, 0, "2000-02-29T000000+0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeClockPlatform platform(c.ticks);
    platform.setUtcOffsetMinutes(c.offset);
    // Declared after the fake platform and so destroyed before it; the fake is no longer installed
    // when it goes away.
    ScopedPlatform installed(platform);
    const Timestamp now = Timestamp::now();
    EXPECT_EQ(now.toString(), c.text);
    EXPECT_EQ(now.utcOffsetMinutes, c.offset);
    // The text form has no part of a second, so the way back gives the clock's ticks cut to the
    // whole second.
    EXPECT_EQ(now.toUtcTicks(), c.ticks - c.ticks % kTicksPerSecond);
    // The offset is the one in effect at the moment the clock gave.
    EXPECT_EQ(platform.offsetQueries(), std::vector<std::int64_t>{c.ticks / kTicksPerSecond});
  }
}

TEST(TimestampTest, NowAsksTheOffsetForTheWholeSecondBeforeAClockBefore1970) {
  // Five ticks before 1970 lie within second -1. Division that cuts toward zero would give second
  // 0 and 01:00:00; rounding down gives -1, and with 3600 seconds of offset that is 00:59:59.
  FakeClockPlatform platform(-5);
  platform.setUtcOffsetMinutes(60);
  ScopedPlatform installed(platform);
  EXPECT_EQ(Timestamp::now().toString(), "1970-01-01T005959+0100");
  EXPECT_EQ(platform.offsetQueries(), std::vector<std::int64_t>{-1});
}

TEST(TimestampTest, NowSurvivesExtremeClockAndOffset) {
  // The largest tick count is about 29,000 years after 1970 and the offset adds some 4,000 more,
  // so adding the offset in 64-bit ticks would overflow. The exact date is not checked, only that
  // the year is plausible and the month valid.
  FakeClockPlatform platform(std::numeric_limits<std::int64_t>::max());
  platform.setUtcOffsetMinutes(kInt32Max);
  ScopedPlatform installed(platform);
  const Timestamp now = Timestamp::now();
  EXPECT_EQ(now.utcOffsetMinutes, kInt32Max);
  EXPECT_GT(now.year, 30000);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);

  // The fake is still installed, so the new values take effect at the next call; this is the same
  // test toward the distant past, where the year becomes negative.
  platform.setClockTicks(std::numeric_limits<std::int64_t>::min());
  platform.setUtcOffsetMinutes(kInt32Min);
  const Timestamp early = Timestamp::now();
  EXPECT_LT(early.year, -30000);
  EXPECT_GE(early.day, 1);
}

}  // namespace
}  // namespace tessaleaf
