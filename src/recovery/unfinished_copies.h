// The mirror files that runs which did not finish may have left cut off, as their records tell,
// and the differences that copy them again.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/content_hash.h"
#include "platform/platform.h"
#include "recovery/unfinished_run.h"
#include "scan/differences.h"
#include "scan/snapshot.h"
#include "store/record_reader.h"

namespace tessaleaf {

class Logger;

// What the runs since the earliest unfinished one may have left cut off in the mirror.
struct UnfinishedEntries {
  Timestamp run;            // the earliest unfinished run
  bool everything = false;  // no record tells: every file of the mirror is suspect
  // Exact paths below the mirror ("\docs\a.txt"); a folder stands for everything below it.
  std::set<std::u16string> paths;
  // Files and folders below one of `paths` that a later record shows finished and on disk: a
  // file of a cut-off folder copy whose hash line is followed by a "synced" line.
  std::set<std::u16string> finished;
  // Files in doubt whose copy the records show written whole (a hash line) but not shown on
  // disk (no "synced" line after it), with what was written. After a kill such a file is
  // whole and a version like any other; after a power cut it may be torn. Its hash tells.
  struct WrittenFile {
    std::uint64_t size = 0;
    ContentHash hash;
  };
  std::map<std::u16string, WrittenFile> written;
};

// Adds to `entries` what one run's record shows it may have written without finishing: every
// copy into the mirror that did not end done before a "synced" line (of a copy that failed
// after one, only the entries that failed), but not the files of such a copy whose hash line
// a "synced" line follows (written whole, then put on disk), nor the files it linked to saved
// versions before a "synced" line, nor a replacement held back
// because its version could not be saved (it never ran); and takes away what it finished and
// put on disk (copied again or removed). Records are folded oldest first.
void FoldRecord(const RunRecord& record, UnfinishedEntries& entries);

// Whether the mirror's entry at `relativePath` may be a copy cut off by an unfinished run:
// held by `entries`, itself or by a folder above it, and not shown finished since; the nearest
// of the two at or above it tells.
bool MayBeCutOff(const UnfinishedEntries& entries, const std::u16string& relativePath);

// The records of the store at `root` from the marked run on, folded oldest first. A mark
// without a name, or a record that cannot be read or is damaged, makes every file suspect. A marked
// run without a record changed nothing: it makes its record before it touches the store. Raises
// nothing.
UnfinishedEntries FindUnfinishedEntries(const std::u16string& root, const UnfinishedRun& mark);

// One `Changed` difference, without change bits, for every file that both snapshots hold
// with equal size and time (so that the comparison found nothing to do) and that `unfinished`
// holds, itself or by a folder above it: its content in the mirror may not be what was
// copied. Times are compared at `timePrecision` in `timeBase`, as the comparison does.
// Ordered as the snapshots' common folders, then by name.
std::vector<Difference> RecopiesOfUnfinishedFiles(const DirectorySnapshot& source,
                                                  const DirectorySnapshot& mirror,
                                                  const UnfinishedEntries& unfinished,
                                                  std::int64_t timePrecision = kFinestTimePrecision,
                                                  TimeBase timeBase = TimeBase::Utc);

// Makes a re-copy (clears its change bits, so that no version is saved: see SavesVersion) of
// each `Changed` difference in `differences` whose mirror file `unfinished` names as maybe cut
// off: a copy cut off part-way differs from its source in size or time, and what it holds is no
// version of anything the source held. Not when every file is suspect (a mark that names no
// run): a file may then have changed in the source since the last finished run, and the
// mirror's copy of it is a version to keep. Nor for a file the records show written whole
// whose bytes in the mirror (read from under `mirror`'s root) still hash as written: the run
// that wrote it vouches for it, the source has changed since, and that copy is its version.
// Returns the paths below the mirror of the differences it changed.
std::vector<std::u16string> RecopyCutOffChanges(std::vector<Difference>& differences,
                                                const DirectorySnapshot& mirror,
                                                const UnfinishedEntries& unfinished);

// What `unfinished` names as maybe cut off in the mirror is copied again, never saved as a
// version (RecopyCutOffChanges, then RecopiesOfUnfinishedFiles added to `differences`), times
// compared as `mirrorVolume` keeps them: every file the records show the runs may have written
// without finishing, whatever its times say. When any is, one line says so before the listing:
// "Interrupted run T left N entries unfinished : copying them again". Returns the paths below
// the mirror of the files copied again.
std::set<std::u16string> AddRecopies(const UnfinishedEntries& unfinished,
                                     const DirectorySnapshot& source,
                                     const DirectorySnapshot& mirror,
                                     const VolumeTraits& mirrorVolume,
                                     std::vector<Difference>& differences, Logger& logger);

}  // namespace tessaleaf
