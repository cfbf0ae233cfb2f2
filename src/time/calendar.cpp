/*
 * Converts between calendar fields and counts of days or seconds from 1970, using integer
 * arithmetic alone. Both directions count days from 0000-03-01 in eras of 400 years, whose length
 * never varies, and then shift to 1970. DaysFromCivil carries the month before DaysToMonthStart
 * sees it, and the seconds functions build on that day count.
 */
#include "time/calendar.h"

namespace tessaleaf {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 0000-03-01 to 1970-01-01: the day count below starts its years in March, so
// that a leap day is the last day of its year.
constexpr std::int64_t kDaysBeforeEpoch = 719468;
constexpr std::int64_t kDaysPerEra = 146097;  // 400 Gregorian years

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  // Division truncates toward zero, so a negative inexact quotient is one too high: second -1
  // belongs to day -1, not day 0.
  if (value % divisor != 0 && (value < 0) != (divisor < 0)) --quotient;
  return quotient;
}

// For a positive divisor; never overflows, not even for the smallest 64-bit value.
std::int64_t FloorMod(std::int64_t value, std::int64_t divisor) {
  const std::int64_t remainder = value % divisor;
  return remainder < 0 ? remainder + divisor : remainder;
}

// Days from 1970-01-01 to the first of `month` (1 to 12) of `year`.
std::int64_t DaysToMonthStart(std::int64_t year, std::int64_t month) {
  const std::int64_t marchYear = month <= 2 ? year - 1 : year;
  const std::int64_t era = FloorDiv(marchYear, 400);
  const std::int64_t yearOfEra = marchYear - era * 400;
  const std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
  // Gives the days before a month counted from March: 0, 31, 61, 92 and so on to 337 for February.
  // January 1970 is month 10 of March year 1969, so 306.
  const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * kDaysPerEra + dayOfEra - kDaysBeforeEpoch;
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t monthsFromJanuary = month - 1;
  const std::int64_t carriedYear = year + FloorDiv(monthsFromJanuary, 12);
  const std::int64_t carriedMonth = FloorMod(monthsFromJanuary, 12) + 1;
  // The day is added as a plain offset, so day 0 or day 40 needs no carrying of its own.
  return DaysToMonthStart(carriedYear, carriedMonth) + (day - 1);
}

std::int64_t SecondsFromCivil(const CivilTime& time) {
  return DaysFromCivil(time.year, time.month, time.day) * kSecondsPerDay + time.hour * 3600 +
         time.minute * 60 + time.second;
}

std::int64_t BoundedSecondsFromCivil(const CivilTime& time) {
  const std::int64_t seconds = SecondsFromCivil(time);
  if (seconds < 0 || seconds > kLastBoundedSecond) return -1;
  return seconds;
}

CivilTime CivilFromSeconds(std::int64_t seconds) {
  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const std::int64_t secondOfDay = FloorMod(seconds, kSecondsPerDay);

  const std::int64_t daysFromMarchZero = days + kDaysBeforeEpoch;
  const std::int64_t era = FloorDiv(daysFromMarchZero, kDaysPerEra);
  const std::int64_t dayOfEra = daysFromMarchZero - era * kDaysPerEra;
  // Takes out the leap days before dividing by 365. Day 1460, the leap day ending the fourth year,
  // becomes 1459 and stays in year 3; undivided by this correction it would give 4.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;

  CivilTime time;
  time.day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  time.month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  // January and February close the March year that began in the calendar year before, hence the
  // added 1.
  time.year = yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0);
  time.hour = secondOfDay / 3600;
  time.minute = secondOfDay / 60 % 60;
  time.second = secondOfDay % 60;
  return time;
}

}  // namespace tessaleaf
