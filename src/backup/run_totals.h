// What a run did, or a dry run would do, in the words of the run's last lines: the "Totals : "
// and "Failures : " lines, and the "Interrupted : " line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/action.h"
#include "backup/run_mode.h"
#include "backup/run_outcome.h"
#include "backup/run_progress.h"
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
//   Failures : 1; interrupted (exit status 130)
std::string FailuresText(std::uint64_t failures, RunOutcome outcome, int exitStatus);

// Where a run stopped at a request: the phase it was in, what it had done, and what its actions
// were to do.
struct StopPoint {
  RunPhase phase = RunPhase::ScanningSource;
  std::int64_t versionsDone = 0;  // saves done with, saved or not
  std::int64_t changesDone = 0;   // mirror actions done with, carried out or not
  std::int64_t filesCopied = 0;   // into the mirror
  RecordedTotals planned;         // PlannedTotals of the run's actions
};

// The "Interrupted : " line of a run stopped at `stop`: where it stopped, and what the next run
// does, e.g. "Interrupted : the run stopped after 1 of 2 changes to the mirror (8,059 of 8,753
// files copied); the next run finishes the backup".
std::string InterruptedText(const StopPoint& stop);
// The "Interrupted : " line of a dry run (`check`: of --verify-source), which changed nothing
// and gives no totals, with the exit status.
std::string InterruptedDryRunText(bool check, int exitStatus);

}  // namespace tessaleaf
