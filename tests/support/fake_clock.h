// A platform whose clock stands at a chosen moment, for tests of what a run does with the
// time. Everything else goes to the real platform; so does the UTC offset unless the test
// fixes one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/forwarding_platform.h"

namespace tessaleaf {

class FakeClockPlatform : public ForwardingPlatform {
 public:
  explicit FakeClockPlatform(std::int64_t ticks = 0) : ticks_(ticks) {}

  void setClockTicks(std::int64_t ticks) { ticks_ = ticks; }
  // Every offset query answers `minutes`; without this call the real time zone answers.
  void setUtcOffsetMinutes(std::int32_t minutes) { offsetMinutes_ = minutes; }
  // The moments the offset was asked for, in order.
  const std::vector<std::int64_t>& offsetQueries() const { return offsetQueries_; }

  ClockTime clockTicks() override { return ClockTime{ticks_}; }
  std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) override {
    offsetQueries_.push_back(unixSeconds);
    return offsetMinutes_ ? *offsetMinutes_ : real().utcOffsetMinutesAt(unixSeconds);
  }

 private:
  std::int64_t ticks_;
  std::optional<std::int32_t> offsetMinutes_;
  std::vector<std::int64_t> offsetQueries_;
};

}  // namespace tessaleaf
