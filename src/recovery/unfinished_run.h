// A durable mark, kept in the store's lock file, of a run that began changing the store and has
// not yet finished: what tells the next run that files in the mirror may have been cut off by a
// power cut.
//
// A file the run wrote can come back after a power cut with its source's size and time but not
// its content (the file system journals the entry, not the data), and a run that compares only
// sizes and times would never copy it again. So a run marks the store before its first change
// and clears the mark only once everything it wrote is on disk; a run that finds the mark reads
// the records of the marked run and of every run after it to learn which files may be cut off.
#pragma once

#include <optional>

#include "store/clock_check.h"
#include "time/timestamp.h"

namespace tessaleaf {

class FolderLock;

// The run a mark names.
struct UnfinishedRun {
  Timestamp run;  // its name in the store; the time it started for a mark of an older build
  // Whether `run` is the run's name, so that its record can be found. A mark of an older build
  // gives only a start time, and a note that cannot be read as a mark (cut off while being
  // written) gives nothing at all: then every file of the mirror is suspect.
  bool named = false;
};

// The earliest run that marked the store and never finished; nothing when there is no mark.
// Raises FileSystemError ("lock_note").
std::optional<UnfinishedRun> FindUnfinishedRun(FolderLock& lock);

// Marks the store as changed by the run named `run`, durably, unless an earlier unfinished
// run's mark is there: that one is kept, so that what that run wrote stays suspect until a run
// has copied it again. Raises FileSystemError ("lock_note").
void MarkRunUnfinished(FolderLock& lock, const Timestamp& run);

// Makes a mark that names the run `from` name `to`, the run's new name (see RepairRunNames);
// any other mark stays. Raises FileSystemError ("lock_note").
void CarryUnfinishedMark(FolderLock& lock, const Timestamp& from, const Timestamp& to);

// The wrong-clock repair's step (RepairRunNames, FinishCutRepair) that carries the mark in
// `lock` as CarryUnfinishedMark does. `lock` must outlive it.
CarryMark CarryingMarkOf(FolderLock& lock);

// Replaces the mark by the note of a finished run; called once everything the runs since the
// mark may have left cut off is copied again and on disk.
void MarkRunFinished(FolderLock& lock);

}  // namespace tessaleaf
