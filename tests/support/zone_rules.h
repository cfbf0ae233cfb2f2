// The daylight-saving rules of the real time zones the zone test runs pick (see
// tests/time/time_zones.cmake), as each zone's current law has them: the oracle of tests that
// ask the system for an offset in such a zone. TESSALEAF_TEST_ZONE names the zone a run is in.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "time/calendar.h"

namespace tessaleaf::testing {

inline std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// 0 for Sunday; 1970-01-01 was a Thursday.
inline std::int64_t WeekdayOf(std::int64_t days) { return ((days + 4) % 7 + 7) % 7; }

inline std::int64_t NthSunday(std::int64_t year, std::int64_t month, int n) {
  const std::int64_t first = DaysFromCivil(year, month, 1);
  return first + (7 - WeekdayOf(first)) % 7 + 7 * (n - 1);
}

inline std::int64_t LastSunday(std::int64_t year, std::int64_t month) {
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

inline std::int64_t YearOf(std::int64_t unixSeconds) { return CivilFromSeconds(unixSeconds).year; }

inline bool NeverDaylight(std::int64_t) { return false; }

// From the last Sunday of March, 01:00 UTC, to the last Sunday of October, 01:00 UTC.
inline bool EuropeanDaylight(std::int64_t t) {
  const std::int64_t year = YearOf(t);
  return t >= LastSunday(year, 3) * 86400 + 3600 && t < LastSunday(year, 10) * 86400 + 3600;
}

// From the second Sunday of March, 02:00 EST, to the first Sunday of November, 02:00 EDT.
inline bool EasternUsDaylight(std::int64_t t) {
  const std::int64_t year = YearOf(t);
  return t >= NthSunday(year, 3, 2) * 86400 + 7 * 3600 &&
         t < NthSunday(year, 11, 1) * 86400 + 6 * 3600;
}

// Southern hemisphere, across the new year: from the first Sunday of October, 02:00 ACST,
// to the first Sunday of April, 03:00 ACDT (both 16:30 UTC the day before).
inline bool SouthAustralianDaylight(std::int64_t t) {
  const std::int64_t year = YearOf(t);
  const std::int64_t switchTime = -(7 * 3600 + 1800);
  return t < NthSunday(year, 4, 1) * 86400 + switchTime ||
         t >= NthSunday(year, 10, 1) * 86400 + switchTime;
}

inline constexpr Zone kZones[] = {
    {"Europe/Paris", 60, 120, EuropeanDaylight},
    {"America/New_York", -300, -240, EasternUsDaylight},
    {"Australia/Adelaide", 570, 630, SouthAustralianDaylight},
    {"Asia/Kolkata", 330, 330, NeverDaylight},
};

// The offset in minutes in effect in `zone` at `unixSeconds`.
inline std::int32_t ExpectedOffsetAt(const Zone& zone, std::int64_t unixSeconds) {
  return zone.inDaylightTime(unixSeconds) ? zone.daylightOffset : zone.standardOffset;
}

// The zone TESSALEAF_TEST_ZONE names; null when it names none, or none of kZones.
inline const Zone* ZoneOfThisRun() {
  const char* name = std::getenv("TESSALEAF_TEST_ZONE");
  if (name == nullptr) return nullptr;
  for (const Zone& zone : kZones) {
    if (zone.name == name) return &zone;
  }
  return nullptr;
}

}  // namespace tessaleaf::testing
