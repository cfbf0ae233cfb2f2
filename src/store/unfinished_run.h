// A durable mark, kept in the store's lock file, of a run that began changing the store and has
// not yet finished: what tells the next run that files in the mirror may have been cut off by a
// power cut.
//
// A file the run wrote in place can come back after a power cut with its source's size and
// time but not its content (the file system journals the entry, not the data), and a run that
// compares only sizes and times would never copy it again. So a run marks the store before its
// first change and clears the mark only once everything it wrote is on disk; a run that finds
// the mark copies again every mirror file changed since the marked start.
#pragma once

#include <cstdint>
#include <optional>

namespace tessaleaf {

class FolderLock;

// The start (clock ticks, as Platform::clockTicks) of the earliest run that marked the store
// and never finished; nothing when there is no mark. A note that cannot be read as a mark
// (cut off while being written) stands for a run that started at 0: everything is suspect.
// Raises FileSystemError ("lock_note").
std::optional<std::int64_t> UnfinishedRunStart(FolderLock& lock);

// Marks the store as changed by a run that started at `startTicks`, durably, unless an earlier
// unfinished run's mark is there: that one is kept, so that what that run wrote stays suspect
// until a run finishes. Raises FileSystemError ("lock_note").
void MarkRunUnfinished(FolderLock& lock, std::int64_t startTicks);

// Replaces the mark by the note of a finished run; called once everything the run wrote is on
// disk.
void MarkRunFinished(FolderLock& lock);

}  // namespace tessaleaf
