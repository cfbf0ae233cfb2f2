// The mirror files that a run which did not finish may have left cut off, and the differences
// that copy them again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/differences.h"
#include "scan/snapshot.h"

namespace tessaleaf {

// How long before its marked start a change may still be an unfinished run's own: a file
// system takes the times of its entries from a clock that can lag the one the mark was read
// from.
inline constexpr std::int64_t kChangeTimeSlackTicks = 2 * 10'000'000;

// One `Changed` difference, without change bits, for every file that both snapshots hold
// with equal size and time (so that the comparison found nothing to do) and whose path
// relative to the mirror is in `changedInMirror`: its content in the mirror may not be what
// was copied. Times are compared at `timePrecision`, as the comparison does. Ordered as the
// snapshots' common folders, then by name.
std::vector<Difference> RecopiesOfChangedFiles(const DirectorySnapshot& source,
                                               const DirectorySnapshot& mirror,
                                               const std::vector<std::u16string>& changedInMirror,
                                               std::int64_t timePrecision = kFinestTimePrecision);

}  // namespace tessaleaf
