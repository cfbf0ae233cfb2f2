// What differs between the source snapshot and the mirror's snapshot of one run.
//
// Folders are matched by id (both snapshots must share one `DirectoryIndex`), files by name,
// size and last-write time; contents are never read. Reads the snapshots only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/ticks.h"
#include "scan/snapshot.h"

namespace tessaleaf {

enum class DifferenceKind : std::int32_t {
  SourceOnly = 0,       // in the source, not in the mirror (files and folders)
  DestinationOnly = 1,  // in the mirror, not in the source (files and folders)
  Changed = 2,          // a file on both sides with a different size or time
};

// Bits of `Difference::changes`.
// How finely a file system keeps last-write times, in 100-nanosecond units: the copy gives a
// mirror file its source's exact time, which the mirror's file system then keeps to its own
// precision. NTFS and most Linux file systems keep every unit; exFAT 10 ms; FAT 2 s.
inline constexpr std::int64_t kFinestTimePrecision = 1;

enum ChangeBits : std::uint8_t {
  SizeChanged = 1,
  TimeChanged = 2,     // see `TimesDiffer`
  ContentChanged = 4,  // same size and time, other bytes (found only when contents are read)
};

struct Difference {
  std::u16string name;      // the entry's own name
  std::int64_t folder = 0;  // the folder holding the entry (a folder's parent); on both sides
  std::int32_t isFolder = 0;
  DifferenceKind kind = DifferenceKind::SourceOnly;
  std::uint8_t changes = 0;  // ChangeBits for Changed, else 0

  friend bool operator==(const Difference&, const Difference&) = default;
};

// The `files` of one folder present on both sides, matched by name. The entries' names are
// views into the two snapshots compared, which must outlive the comparison. Each list in name
// order.
struct FileComparison {
  std::vector<std::pair<ScannedEntry, ScannedEntry>> pairs;  // source, mirror
  std::vector<ScannedEntry> destinationOnly;
  std::vector<ScannedEntry> sourceOnly;
};

// In order: the one-sided folders of the source (each only at the top of its one-sided
// sub-tree, in ascending depth), those of the mirror, then for each common folder in ascending
// id its source-only files, its mirror-only files and its changed files.
// A folder whose listing failed in either snapshot (see `ScanError`) is left out with
// everything below it: what its snapshot holds there is incomplete, and reporting it would
// delete or overwrite mirror data for no reason. So is what only the mirror holds under the
// name of a source link whose target is missing (see `SkipReason::LinkTargetMissing`).
// File times are compared at `timePrecision`, that of the mirror's file system, in the
// mirror's `timeBase` (see `TimesDiffer`).
std::vector<Difference> FindDifferences(const DirectorySnapshot& source,
                                        const DirectorySnapshot& destination,
                                        std::int64_t timePrecision = kFinestTimePrecision,
                                        TimeBase timeBase = TimeBase::Utc);

// The traits a run's comparison applies: the mirror's, with the time rules of the source's
// volume taken in. Times are compared at the coarser of the two precisions, and as local times
// when either volume keeps local time: a camera card's or a stick's files (FAT, exFAT written
// without an offset from UTC) read one hour off after each change of daylight saving time,
// whatever disk the mirror is on. Names are the mirror's alone.
VolumeTraits WithSourceTimeRules(VolumeTraits mirror, const VolumeTraits& source);

// The folder ids held by both snapshots, ascending; always includes the root.
std::vector<std::int64_t> CommonFolders(const DirectorySnapshot& source,
                                        const DirectorySnapshot& destination);

// The folders of `snapshot` that are not in `common` (ascending) but whose parent is: the top
// of every sub-tree present on that side only, by ascending depth (then id).
std::vector<std::int64_t> TopFoldersOnlyIn(const DirectorySnapshot& snapshot,
                                           const std::vector<std::int64_t>& common);

// One merge of the two sorted `files` lists.
FileComparison CompareFiles(const Directory& source, const Directory& destination);

// Whether two last-write times (100-nanosecond units) are `precision` or more apart: closer
// times are one time as the mirror's file system keeps it (a FAT disk rounds to 2 seconds,
// whichever way), farther ones are a change, whichever side is newer. On a mirror that keeps
// local times, times one hour apart (within `precision`) are one time too: the disk's
// reading of a file written before a change of daylight saving time, which would otherwise
// make every file a change twice a year. A file whose time alone moved by exactly one hour
// is missed there; its next change of size or time is not.
bool TimesDiffer(FileTime sourceTime, FileTime destinationTime, std::int64_t precision,
                 TimeBase timeBase = TimeBase::Utc);

}  // namespace tessaleaf
