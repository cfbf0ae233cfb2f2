// The system clock and the local time zone on Windows.
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {
namespace {

// The offset in effect now, as the zone's bias and the part of the year it is in give it.
std::int32_t OffsetNow(const DYNAMIC_TIME_ZONE_INFORMATION& zone, DWORD kind) {
  if (kind == TIME_ZONE_ID_DAYLIGHT) return -(zone.Bias + zone.DaylightBias);
  return -(zone.Bias + zone.StandardBias);
}

}  // namespace

ClockTime WindowsPlatform::clockTicks() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return ClockTimeOf(FromFiletime(now));
}

// The zone's rules for the year of `unixSeconds` (GetTimeZoneInformationForYear gives the
// rules a zone had in each year, where the system keeps them; else this year's rules serve),
// so that a moment in summer gets the summer offset in winter too. The offset now where the
// moment cannot be read so (before 1601, or past what SYSTEMTIME holds).
std::int32_t WindowsPlatform::utcOffsetMinutesAt(std::int64_t unixSeconds) {
  DYNAMIC_TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetDynamicTimeZoneInformation(&zone);
  if (kind == TIME_ZONE_ID_INVALID) return 0;
  constexpr std::int64_t kLatestSeconds = 253'402'300'799;  // 9999-12-31 23:59:59 UTC
  constexpr std::int64_t kEarliestSeconds = -kSecondsFrom1601To1970;
  if (unixSeconds < kEarliestSeconds || unixSeconds > kLatestSeconds) return OffsetNow(zone, kind);
  const FileTime utcTime = FileTimeOf(ClockTime{unixSeconds * kTicksPerSecond});
  const FILETIME utcFile = ToFiletime(utcTime);
  SYSTEMTIME utc;
  if (!FileTimeToSystemTime(&utcFile, &utc)) return OffsetNow(zone, kind);
  TIME_ZONE_INFORMATION rules;
  if (!GetTimeZoneInformationForYear(utc.wYear, &zone, &rules) &&
      GetTimeZoneInformation(&rules) == TIME_ZONE_ID_INVALID) {
    return OffsetNow(zone, kind);
  }
  SYSTEMTIME local;
  FILETIME localFile;
  if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) ||
      !SystemTimeToFileTime(&local, &localFile)) {
    return OffsetNow(zone, kind);
  }
  return static_cast<std::int32_t>((FromFiletime(localFile) - utcTime) / kTicksPerMinute);
}

}  // namespace detail
}  // namespace tessaleaf
