// How a run's clock reading stands to the runs a store already names, and the one repair a
// right clock can make after a single run whose clock was far ahead.
//
// A store's names are its order: a history folder is aged from the name of the run that
// filled it, a restore undoes runs in name order. A run's name comes from its clock, so a
// clock that is wrong once could either expire history on a date far in the future or leave
// the store named ahead of every later run. These checks keep one wrong clock from doing
// either.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "time/timestamp.h"

namespace tessaleaf {

enum class ClockStanding {
  // After the newest run, by no more than the retention period (or the store names no run).
  InOrder,
  // After the newest run by more than the retention period: a long pause, or a clock far
  // ahead. Ages measured on this clock cannot be trusted, so the run deletes nothing.
  FarAhead,
  // At or before the newest run, and not the case below: the clock is behind (set back, a
  // dead clock battery). The run takes the name after the newest run and deletes nothing.
  Behind,
  // Only the newest run is named after this clock, by more than the retention period, and at
  // least one run before it: one run had a clock far ahead. Its entries can take a name just
  // before this run, which puts the store's names back in the order of its runs.
  NewestRunAhead,
};

struct ClockCheck {
  ClockStanding standing = ClockStanding::InOrder;
  std::optional<Timestamp> newest;  // the newest run the store names, when it names any
};

// Where `start` stands among `runNames` (the moments the store's entries are named after, in
// any order, repeats allowed), with `retentionTicks` the retention period in clock ticks.
ClockCheck CheckClock(const std::vector<Timestamp>& runNames, const Timestamp& start,
                      std::int64_t retentionTicks);

// The moments the mirrors, history folders and archived logs of the store at `root` are named
// after (a history folder of the all-zero time left by a killed first run is no run). Never
// raises; an unreadable folder adds nothing.
std::vector<Timestamp> RunNamesOfStore(const std::u16string& root);

// A far-ahead run's new name, as the repair that gives it writes it down.
struct RunRename {
  Timestamp from;  // the name the run's clock gave it
  Timestamp to;    // one second before the run that repairs it
};

// Gives every mirror, history folder, archived log and run record of the store at `root` named
// after the moment of `from` the name of `to`; an entry whose new name is taken already (the
// step was done before a cut) is left. Each rename is one atomic step; raises FileSystemError
// "rename" and stops at the first that fails.
void RenameRunEntries(const std::u16string& root, const Timestamp& from, const Timestamp& to);

// The step of a repair that makes the mark of an unfinished run, which the store's lock holds
// (MarkRunUnfinished), name the renamed run's new name when it names its old one:
// the next run's recovery then reads that run's record under its new name. The mark belongs to
// the run's recovery, above the store, so the repair's caller gives the step.
using CarryMark = std::function<void(const RunRename& rename)>;

// The wrong-clock repair, so that a cut at any of its steps leaves a store the next run can
// finish: writes the rename down in root\.tessaleaf\renaming and puts it on disk, calls
// `carryMark` with `rename`, renames the entries, puts the renames on disk and removes the
// note. Raises FileSystemError (and what `carryMark` raises); the note then stays.
void RepairRunNames(const std::u16string& root, const RunRename& rename,
                    const CarryMark& carryMark);

// The rename a cut repair left written down in the store at `root`; nothing when there is none.
// A note that cannot be read was cut off while it was written, before any rename. Never raises.
std::optional<RunRename> CutRepairOf(const std::u16string& root);

// Finishes the repair a cut left, as RepairRunNames does it (`carryMark` called again: the cut
// may have come before it), and gives its rename; nothing when no repair was cut (an unreadable
// note is removed: nothing was renamed yet). Raises FileSystemError.
std::optional<RunRename> FinishCutRepair(const std::u16string& root, const CarryMark& carryMark);

}  // namespace tessaleaf
