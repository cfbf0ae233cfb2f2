// The mirror files that runs which did not finish may have left cut off, as their records tell,
// and the differences that copy them again.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "scan/differences.h"
#include "scan/snapshot.h"
#include "store/run_record.h"
#include "store/unfinished_run.h"

namespace tessaleaf {

// What the runs since the earliest unfinished one may have left cut off in the mirror.
struct UnfinishedEntries {
  Timestamp run;            // the earliest unfinished run
  bool everything = false;  // no record tells: every file of the mirror is suspect
  // Exact paths below the mirror ("\docs\a.txt"); a folder stands for everything below it.
  std::set<std::u16string> paths;
};

// Adds to `entries` what one run's record shows it may have written without finishing: every
// copy into the mirror that did not end done before a "synced" line (of a copy that failed
// after one, only the entries that failed), and takes away what it finished and put on disk
// (copied again or removed). Records are folded oldest first.
void FoldRecord(const RunRecord& record, UnfinishedEntries& entries);

// The records of the store at `root` from the marked run on, folded oldest first. A mark
// without a name, or a record that cannot be read or is damaged, makes every file suspect. A marked run
// without a record changed nothing: it makes its record before it touches the store. Raises
// nothing.
UnfinishedEntries FindUnfinishedEntries(const std::u16string& root, const UnfinishedRun& mark);

// One `Changed` difference, without change bits, for every file that both snapshots hold
// with equal size and time (so that the comparison found nothing to do) and that `unfinished`
// holds, itself or by a folder above it: its content in the mirror may not be what was
// copied. Times are compared at `timePrecision` in `timeBase`, as the comparison does.
// Ordered as the snapshots' common folders, then by name.
std::vector<Difference> RecopiesOfUnfinishedFiles(
    const DirectorySnapshot& source, const DirectorySnapshot& mirror,
    const UnfinishedEntries& unfinished, std::int64_t timePrecision = kFinestTimePrecision,
    TimeBase timeBase = TimeBase::Utc);

}  // namespace tessaleaf
