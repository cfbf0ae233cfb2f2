// How a run shows the time its phases and the whole run took.
#pragma once

#include <string>

#include "platform/ticks.h"

namespace tessaleaf {

// The seconds between two clock readings as a progress line shows them:
// general notation with six significant digits and no trailing zeros, so "0.0312", "2.5",
// "0" or "1.5e-05". The decimal separator is always a point.
std::string PhaseSeconds(ClockTime start, ClockTime end);

// The seconds of a whole run as the "Done in " line shows them: cut to whole milliseconds,
// then fixed notation with exactly six decimals, so "12.345000". Always a point.
std::string TotalSeconds(ClockTime start, ClockTime end);

}  // namespace tessaleaf
