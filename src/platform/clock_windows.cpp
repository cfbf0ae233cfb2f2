// The system clock and the local time zone on Windows.
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;

// The offset in effect now, as the zone's bias and the part of the year it is in give it.
std::int32_t OffsetNow(const DYNAMIC_TIME_ZONE_INFORMATION& zone, DWORD kind) {
  if (kind == TIME_ZONE_ID_DAYLIGHT) return -(zone.Bias + zone.DaylightBias);
  return -(zone.Bias + zone.StandardBias);
}

FILETIME AsFileTime(std::int64_t ticksSince1601) {
  const auto value = static_cast<std::uint64_t>(ticksSince1601);
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

}  // namespace

std::int64_t WindowsPlatform::clockTicks() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return FileTimeValue(now) - kUnixEpochInFileTime;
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
  constexpr std::int64_t kEarliestSeconds = -kUnixEpochInFileTime / kTicksPerSecond;
  if (unixSeconds < kEarliestSeconds || unixSeconds > kLatestSeconds) return OffsetNow(zone, kind);
  const std::int64_t utcTicks = unixSeconds * kTicksPerSecond + kUnixEpochInFileTime;
  const FILETIME utcFile = AsFileTime(utcTicks);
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
  return static_cast<std::int32_t>((FileTimeValue(localFile) - utcTicks) / kTicksPerMinute);
}

}  // namespace detail
}  // namespace tessaleaf
