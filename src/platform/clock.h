// The system's clock and time zone. One concern of the platform seam (platform.h). Neither
// fails nor raises: a clock always answers, and a time zone that cannot be read is UTC.
//
// Thread: any; the run's thread, the log worker and the status line's thread all read the
// clock.
#pragma once

#include <cstdint>

#include "platform/ticks.h"

namespace tessaleaf {

class Clock {
 public:
  virtual ~Clock() = default;

  // The system clock: 100-nanosecond units since 1970-01-01 00:00:00 UTC.
  virtual ClockTime clockTicks() = 0;
  // The local time's offset from UTC in minutes (east positive), in effect at `unixSeconds`;
  // 0 when the time-zone query fails. Windows: the zone of GetDynamicTimeZoneInformation with
  // its rules for that moment's year (GetTimeZoneInformationForYear, else this year's).
  virtual std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) = 0;
};

}  // namespace tessaleaf
