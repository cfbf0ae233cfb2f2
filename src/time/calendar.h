// Civil-calendar arithmetic of the proleptic Gregorian calendar, with no time zone applied.
//
// Pure functions of their arguments: no clock, no time-zone settings and nothing of the C
// library's calendar, so a name gives the same moment on every machine.
#pragma once

#include <cstdint>

namespace tessaleaf {

// A date and time of day as calendar fields. Fields may lie outside their usual ranges where
// a function says so; they carry into the next larger unit.
struct CivilTime {
  std::int64_t year = 1970;
  std::int64_t month = 1;  // 1 = January
  std::int64_t day = 1;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
};

// Days from 1970-01-01 to the given date (negative before it). Month and day carry both
// ways: month 13 is January of the next year, month 0 December of the year before, day 0 the
// last day of the month before. Exact, with no overflow, for arguments within the 32-bit
// range.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

// Seconds from 1970-01-01 00:00:00 to `time`, every field carried (minute 75 is one hour and
// 15 minutes). Exact, with no overflow, for fields within the 32-bit range.
std::int64_t SecondsFromCivil(const CivilTime& time);

// The last second that BoundedSecondsFromCivil accepts: 3000-12-31 23:59:59.
inline constexpr std::int64_t kLastBoundedSecond = 32535215999;

// SecondsFromCivil, but -1 when the carried date and time lies before 1970-01-01 00:00:00 or
// after 3000-12-31 23:59:59. Names of dated folders are read back through this bound, so an
// out-of-range name always stands for the same moment, before every real one.
std::int64_t BoundedSecondsFromCivil(const CivilTime& time);

// The date and time `seconds` after 1970-01-01 00:00:00 (before it when negative), every
// field in its usual range. Defined for every 64-bit value.
CivilTime CivilFromSeconds(std::int64_t seconds);

}  // namespace tessaleaf
