// The system clock and the local time zone on POSIX.
#include "platform/posix_internal.h"

#include <ctime>
#include <mutex>

namespace tessaleaf {
namespace detail {
namespace {

// localtime_r, unlike localtime, need not read the zone settings itself, so this runs before the
// first conversion, once whichever thread comes first.
void EnsureTimeZoneRead() {
  static std::once_flag once;
  std::call_once(once, [] { ::tzset(); });
}

}  // namespace

ClockTime PosixPlatform::clockTicks() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The division drops what is below 100 ns: 250 ns count as 2 units.
  return ClockTime{static_cast<std::int64_t>(now.tv_sec) * kTicksPerSecond + now.tv_nsec / 100};
}

std::int32_t PosixPlatform::utcOffsetMinutesAt(std::int64_t unixSeconds) {
  EnsureTimeZoneRead();
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  struct tm local;
  if (::localtime_r(&time, &local) == nullptr) return 0;
  // tm_gmtoff is seconds east of UTC, summer time included: 19800 gives 330.
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

}  // namespace detail
}  // namespace tessaleaf
