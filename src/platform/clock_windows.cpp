// The system clock and the local time zone on Windows.
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {

std::int64_t WindowsPlatform::clockTicks() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return FileTimeValue(now) - kUnixEpochInFileTime;
}

std::int32_t WindowsPlatform::utcOffsetMinutesAt(std::int64_t) {
  DYNAMIC_TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetDynamicTimeZoneInformation(&zone);
  if (kind == TIME_ZONE_ID_INVALID) return 0;
  if (kind == TIME_ZONE_ID_DAYLIGHT) return -(zone.Bias + zone.DaylightBias);
  return -(zone.Bias + zone.StandardBias);
}

}  // namespace detail
}  // namespace tessaleaf
