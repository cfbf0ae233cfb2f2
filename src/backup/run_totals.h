// What a run did, or a dry run would do, in the words of the run's last lines: the "Totals : "
// and "Failures : " lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/action.h"
#include "backup/run_mode.h"
#include "backup/run_outcome.h"
#include "scan/snapshot.h"
#include "store/record_format.h"

namespace tessaleaf {

// One more entry of `totals` added, replaced or deleted, by `action`'s kind (a mirror action);
// false, and nothing counted, for one that changes nothing (Skip).
bool CountChange(const Action& action, RecordedTotals& totals);

// What `actions`, a run's mirror actions, do: the entries they add, replace and delete, the
// files and bytes their copies take from `source` (the scan of the source, as it saw them) and
// the previous versions they save first. No failures.
RecordedTotals PlannedTotals(const std::vector<Action>& actions, const DirectorySnapshot& source);

// The "Totals : " line of a run that did `totals`, or of a dry run that would do them (counts
// with thousands separators, bytes as the status line shows them):
//   Totals : 3 added, 1 replaced, 2 deleted; 70,083 files copied (1.1 GB); 1 version saved
//   Totals : 3 to add, 1 to replace, 2 to delete; 70,083 files to copy (1.1 GB); 1 version to save
std::string TotalsText(const RecordedTotals& totals, RunMode mode);

// The "Failures : " line after it: how many lines named a failure, and the exit status that
// `outcome` gives:
//   Failures : none (exit status 0)
//   Failures : 2, which the next run tries again (exit status 2)
//   Failures : none; stopped by the error below (exit status 1)
std::string FailuresText(std::uint64_t failures, RunOutcome outcome, int exitStatus);

}  // namespace tessaleaf
