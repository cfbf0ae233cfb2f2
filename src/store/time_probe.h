// How finely the store's file system really keeps last-write times, measured on a file of the
// store's own rather than taken from the name the volume reports: a share names the file
// system its server chooses ("NTFS" for a FAT disk behind a NAS), and a comparison finer than
// the disk keeps would replace every file on every run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/ticks.h"

namespace tessaleaf {

// The probe: TimeProbePath (`root\.tessaleaf\time-probe`), an empty file whose last-write time
// each run sets and reads back. Left in place, so that a dry run can read what the last run
// measured.

// The two times a measure sets, in turn, in 100-nanosecond units since 1601: 2020-01-01
// 00:00:00.1234567 UTC, and one second later. Every digit below the second is set, and one
// falls on an even second, the other on an odd one, so that a file system that rounds to
// whole or even seconds, whichever way it rounds, shows its step on at least one of them.
inline constexpr FileTime kTimeProbeFirst{132'223'104'001'234'567};
inline constexpr FileTime kTimeProbeSecond = kTimeProbeFirst + kTicksPerSecond;

// The step (100 ns, 1 us, ... 1 s or 2 s, in 100-nanosecond units) of a file system that was
// given the time `written` and reports `readBack`: the coarsest step that `readBack` falls
// on and that is farther than the two times are apart. A reading one hour off (within 2 s)
// is a local-time disk's after a change of daylight saving time, and judged without the hour.
// Nothing when the reading is farther off than any step explains (a server that ignored the
// time it was given). Never finer than the file system keeps; coarser only where the reading
// happens to fall on a coarser step, which a second probe time rules out (see MeasureTimeStep).
std::optional<std::int64_t> TimeStepShownBy(FileTime written, FileTime readBack);

// Measures the step of the file system holding the store at `root`: makes the probe where it
// is missing, sets kTimeProbeFirst then kTimeProbeSecond on it, reads each back as a listing
// reports it (as the scan of the mirror will), and gives the finer of the two steps they show.
// Nothing when the probe cannot be made, set or read, or its readings say nothing; never
// raises.
std::optional<std::int64_t> MeasureTimeStep(const std::u16string& root);

// The step the probe left by an earlier measure shows (it holds kTimeProbeSecond as the disk
// kept it), writing nothing: for a dry run. Nothing when there is no probe, or it says
// nothing; never raises.
std::optional<std::int64_t> ReadTimeStep(const std::u16string& root);

// `named`, the traits the volume's name gives, with the time step measured where there is
// one. A 2-second step is FAT's, whose times are local.
VolumeTraits WithMeasuredTimeStep(VolumeTraits named, std::optional<std::int64_t> step);

}  // namespace tessaleaf
