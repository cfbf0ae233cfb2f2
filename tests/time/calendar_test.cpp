/*
 * Checks the conversion between civil date fields and seconds since 1970, in both directions. An
 * independent day-by-day walk covers nine centuries, and hand-written tables cover fields outside
 * their usual ranges, which carry into larger units. The bounded conversion is tested apart from
 * the plain one, since it answers -1 outside 1970 to 3000. The last tests push 32-bit fields and
 * 64-bit second counts to their limits, where an overflow or a division rounded the wrong way
 * would show.
 */
#include "time/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tessaleaf {
namespace {

// Held as 64-bit values so that expressions below such as kInt32Max * 3600 do not overflow.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(std::int64_t year, std::int64_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table directly, so it must be 1 to 12.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Uses EXPECT rather than ASSERT, so a wrong field does not hide the state of the others.
void ExpectCivil(const CivilTime& actual, const CivilTime& expected) {
  EXPECT_EQ(actual.year, expected.year);
  EXPECT_EQ(actual.month, expected.month);
  EXPECT_EQ(actual.day, expected.day);
  EXPECT_EQ(actual.hour, expected.hour);
  EXPECT_EQ(actual.minute, expected.minute);
  EXPECT_EQ(actual.second, expected.second);
}

// Walks the calendar one day at a time with the leap-year rule written out, from 1600 (a
// 400-year leap year, before the 1700-1900 non-leap centuries) to 2500, and checks both
// directions of the arithmetic against it on every day.
TEST(CalendarTest, AgreesWithADayByDayWalkOverNineCenturies) {
  CivilTime walk{1600, 1, 1, 0, 0, 0};
  // Day 0 is 1970-01-01, which makes -135140 the first day of 1600 and 193579 the first day of
  // 2500. The checks inside are ASSERTs because one wrong rule could otherwise fail on thousands
  // of later days.
  for (std::int64_t days = -135140; days <= 193579; ++days) {
    ASSERT_EQ(DaysFromCivil(walk.year, walk.month, walk.day), days)
        << walk.year << "-" << walk.month << "-" << walk.day;
    const CivilTime back = CivilFromSeconds(days * 86400);
    ASSERT_EQ(back.year, walk.year) << days;
    ASSERT_EQ(back.month, walk.month) << days;
    ASSERT_EQ(back.day, walk.day) << days;
    // The new day is compared with the length of the month it is leaving: 1900-02-28 steps to 29,
    // which exceeds 28, and becomes 1 March.
    if (++walk.day > DaysInMonth(walk.year, walk.month)) {
      walk.day = 1;
      if (++walk.month > 12) {
        walk.month = 1;
        ++walk.year;
      }
    }
  }
}

TEST(CalendarTest, FieldsOutsideTheirRangesCarry) {
  struct Case {
    CivilTime given;
    CivilTime same;
  };
  // Months count from January of the given year: month -12 of 2019 is 13 months before it, so
  // December 2017. Day and time carry as plain offsets: 1970-01-02 with hour -1 and second -1 is
  // 86400 - 3600 - 1 = 82799 seconds, or 22:59:59 on the 1st.
  const Case cases[] = {
      {{2019, 13, 7, 14, 23, 5}, {2020, 1, 7, 14, 23, 5}},  // month 13: January next year
      {{2019, 0, 1, 0, 0, 0}, {2018, 12, 1, 0, 0, 0}},      // month 0: December before
      {{2019, -11, 1, 0, 0, 0}, {2018, 1, 1, 0, 0, 0}},
      {{2019, -12, 1, 0, 0, 0}, {2017, 12, 1, 0, 0, 0}},
      {{2020, 3, 0, 0, 0, 0}, {2020, 2, 29, 0, 0, 0}},  // day 0: last day of the month before
      {{2019, 3, 0, 0, 0, 0}, {2019, 2, 28, 0, 0, 0}},
      {{2019, 1, 366, 0, 0, 0}, {2020, 1, 1, 0, 0, 0}},
      {{2019, 1, -1, 0, 0, 0}, {2018, 12, 30, 0, 0, 0}},
      {{1970, 1, 1, 0, 75, 0}, {1970, 1, 1, 1, 15, 0}},  // minute 75: 1 h 15 min
      {{1970, 1, 1, 24, 0, 60}, {1970, 1, 2, 0, 1, 0}},
      {{1970, 1, 2, -1, 0, -1}, {1970, 1, 1, 22, 59, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.given.year << "-" << c.given.month << "-" << c.given.day << " "
                 << c.given.hour << ":" << c.given.minute << ":" << c.given.second);
    // Equal seconds show that the carried fields name the same moment; the next check shows that
    // converting back yields the normal form, not the fields given.
    EXPECT_EQ(SecondsFromCivil(c.given), SecondsFromCivil(c.same));
    ExpectCivil(CivilFromSeconds(SecondsFromCivil(c.given)), c.same);
  }
}

TEST(CalendarTest, BreaksDownSecondsAroundTheEpoch) {
  ExpectCivil(CivilFromSeconds(0), {1970, 1, 1, 0, 0, 0});
  // Seconds before 1970 must round down to the previous day; truncating toward zero would leave a
  // negative time of day.
  ExpectCivil(CivilFromSeconds(-1), {1969, 12, 31, 23, 59, 59});
  ExpectCivil(CivilFromSeconds(1551968585), {2019, 3, 7, 14, 23, 5});
  ExpectCivil(CivilFromSeconds(951782400), {2000, 2, 29, 0, 0, 0});
}

TEST(CalendarTest, BoundedSecondsCoverOnly1970To3000) {
  EXPECT_EQ(SecondsFromCivil({3000, 12, 31, 23, 59, 59}), kLastBoundedSecond);
  EXPECT_EQ(BoundedSecondsFromCivil({3000, 12, 31, 23, 59, 59}), kLastBoundedSecond);
  // The limit is tested on the carried total, not field by field, so a date written as 3000 can
  // fail and one written as 1969 can pass.
  EXPECT_EQ(BoundedSecondsFromCivil({3001, 1, 1, 0, 0, 0}), -1);
  EXPECT_EQ(BoundedSecondsFromCivil({3000, 12, 31, 23, 59, 60}), -1);  // carried past the end
  EXPECT_EQ(BoundedSecondsFromCivil({1970, 1, 1, 0, 0, 0}), 0);
  EXPECT_EQ(BoundedSecondsFromCivil({1969, 12, 31, 23, 59, 59}), -1);
  EXPECT_EQ(BoundedSecondsFromCivil({1970, 1, 1, 0, 0, -1}), -1);  // carried before 1970
  EXPECT_EQ(BoundedSecondsFromCivil({1969, 13, 1, 0, 0, 0}), 0);   // carried into 1970
  EXPECT_EQ(BoundedSecondsFromCivil({0, 0, 0, 0, 0, 0}), -1);
}

// Names read back from disk may carry any 32-bit field; the arithmetic must stay exact.
TEST(CalendarTest, ExtremeThirtyTwoBitFieldsCarryExactly) {
  // 2147483646 months after January is 178956970 years and 6 months.
  const CivilTime largest{kInt32Max, kInt32Max, 1, 0, 0, 0};
  // The carried year is 2326440617, which no longer fits in 32 bits.
  ExpectCivil(CivilFromSeconds(SecondsFromCivil(largest)), {kInt32Max + 178956970, 7, 1, 0, 0, 0});
  // -2147483649 months after January is 178956971 years back, then 3 months on.
  const CivilTime smallest{kInt32Min, kInt32Min, 1, 0, 0, 0};
  ExpectCivil(CivilFromSeconds(SecondsFromCivil(smallest)), {kInt32Min - 178956971, 4, 1, 0, 0, 0});

  const CivilTime timeOfDay{1970, 1, 1, kInt32Max, kInt32Max, kInt32Max};
  EXPECT_EQ(SecondsFromCivil(timeOfDay), kInt32Max * 3600 + kInt32Max * 60 + kInt32Max);
  EXPECT_EQ(
      BoundedSecondsFromCivil({kInt32Max, kInt32Max, kInt32Max, kInt32Max, kInt32Max, kInt32Max}),
      -1);
  EXPECT_EQ(
      BoundedSecondsFromCivil({kInt32Min, kInt32Min, kInt32Min, kInt32Min, kInt32Min, kInt32Min}),
      -1);
}

TEST(CalendarTest, BreakDownHoldsForEverySixtyFourBitValue) {
  for (std::int64_t seconds :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(seconds);
    const CivilTime time = CivilFromSeconds(seconds);
    EXPECT_GE(time.month, 1);
    EXPECT_LE(time.month, 12);
    EXPECT_GE(time.day, 1);
    EXPECT_LE(time.day, 31);
    EXPECT_GE(time.hour, 0);
    EXPECT_LE(time.hour, 23);
    // The smallest 64-bit value leaves -8 when divided by 60 with truncation; rounding down gives
    // second 52 instead.
    EXPECT_GE(time.second, 0);
    EXPECT_LE(time.second, 59);
  }
}

}  // namespace
}  // namespace tessaleaf
