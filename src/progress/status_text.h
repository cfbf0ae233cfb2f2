// The text of the status line: pure formatting of a meter's reading, shortened to a width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "progress/progress_meter.h"

namespace tessaleaf {

// "Updating mirror : 120/4000 files, 1.5 MB/2.0 GB, 12.5 MB/s, 2:41 left" for a copying
// phase; "Deleting from mirror : 120/4000 entries, 40/s, 1:37 left" for one of entries done
// out of entries to do; "Scanning source : 52000 entries, 8700/s" for a counting one; the
// label alone for a plain one; empty before the first phase. The rate appears once the phase
// has run a second, the time left once something is done: at the pace of whichever measure
// (files or bytes) is further behind, and at least "0:01" while anything remains. Parts that
// do not fit in `width` bytes are left out, the rate first, then the bytes, then the time
// left; a label too long for `width` is cut. The result never exceeds `width`.
std::string StatusText(const ProgressReading& reading, std::size_t width);

// 999 B, 1.0 KB, 12.5 MB, 3.2 GB ... (units of 1024, one decimal from KB on).
std::string ByteCountText(std::int64_t bytes);

// m:ss below an hour, h:mm:ss from an hour on.
std::string DurationText(std::int64_t seconds);

}  // namespace tessaleaf
