// Scanning a directory tree into a snapshot, or a run's two trees at once.
//
// A scan reaches the file system only through `CurrentPlatform()`. It never raises for a folder
// it cannot read: a missing folder is taken as empty, a listing that fails is recorded in
// `DirectorySnapshot::scanErrors` with what it reported before failing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_set.h"
#include "paths/name_case.h"
#include "platform/platform.h"
#include "scan/snapshot.h"

namespace tessaleaf {

// An entry that a listing left out for what it is, not by a rule.
struct LeftOutEntry {
  std::u16string name;
  SkipReason reason;
};

// The entries of one folder that a scan keeps, in the platform's order.
struct FolderListing {
  std::vector<EntryInfo> entries;
  // FIFOs, sockets, devices, links that lead nowhere useful, temporary copies
  std::vector<LeftOutEntry> leftOut;
  ListingStatus status = ListingStatus::Complete;
  std::string reason;  // the operating system's text when `status` is Failed
};

// Lists `folderPath`, leaving out "." and "..", entries with the system attribute and
// entries that `filters` excludes; also, in `leftOut`, entries that are not excluded but hold
// nothing to copy: FIFOs, sockets and devices, links whose target is missing and links into
// a file system that describes the machine, files named as the program's temporary copies
// (IsTemporaryCopyName), and files whose data is only online unless `filters.fetchOnlineOnly`
// (a source's choice; a store's scan keeps them). `parents` names the folders from just below the
// scanned root down to `folderPath` (empty for the root itself). `brief` lists with
// Platform::listFolderBrief.
FolderListing ListFolder(const std::u16string& folderPath,
                         const std::vector<std::u16string>& parents, const FilterSet& filters,
                         bool brief = false);

// Scans the tree at `rootPath` on the caller's thread, depth first, sub-folders in name order,
// each folder listed exactly once; an excluded folder is never entered. Folder ids come from
// `index`, which the
// snapshot keeps. A folder reached through a link that leads to the root, to a folder above
// the root or on the path from the root, or to one of `filters.foldersNotEntered`, is left
// out; other links are followed. Every entry left out for what it is (not by a rule) is in
// `DirectorySnapshot::skipped`. Memory grows with the tree's folders, not with their paths: a
// path is made only for the folder being listed. When `entriesSeen` is given, the entries each
// folder's listing keeps are added to it as the scan goes (relaxed: a status line reads it).
// When `comparedWith` is given (the scan of the other tree, made with the same `index`), a
// folder that it does not hold is listed briefly (Platform::listFolderBrief), and so is
// everything below it: such a folder is only ever moved or removed whole, so its files'
// sizes and times are not read where the platform can leave them out (they are then 0).
// Raises StopRequest after a folder once a stop is requested (StopRequested).
DirectorySnapshot ScanDirectory(const std::u16string& rootPath,
                                std::shared_ptr<DirectoryIndex> index, const FilterSet& filters,
                                std::atomic<std::int64_t>* entriesSeen = nullptr,
                                const DirectorySnapshot* comparedWith = nullptr);

// The source and the mirror of a run scanned at the same time (they are often on different
// disks), each with up to `listingsInFlight` folder listings under way at once (a cold disk
// answers several requests faster than one after the other). The snapshots are exactly those
// of `ScanDirectory` made one after the other: the source's first, then the mirror's compared
// with the source's as `SetAsideNameClashes` leaves it when the mirror ignores letter case
// (`mirrorNames`); the same folder ids from `index`, the same entries, scan errors and skipped
// entries in the same order. The mirror's scan asks the source's, as it goes, whether the source
// holds a folder, and waits for the source's listing of its parent when it does not know yet.
// The caller sets the clashes aside itself, once it has taken the mirror's snapshot.
//
// The scans run on threads of their own from construction on; every thread is joined before the
// object is gone, which stops the scans first where they are. What a scan raises is raised by
// `takeSource` or `takeMirror`; when the source's scan raises, the mirror's stops. Once a stop is
// requested, each thread raises StopRequest after its folder, as `ScanDirectory` does.
class TwoTreeScan {
 public:
  struct Tree {
    std::u16string rootPath;
    FilterSet filters;
    std::atomic<std::int64_t>* entriesSeen = nullptr;  // as ScanDirectory counts into it
  };
  // Which scans ended since the last `waitForEnd`.
  struct Ended {
    bool source = false;
    bool mirror = false;
  };

  TwoTreeScan(Tree source, Tree mirror, std::shared_ptr<DirectoryIndex> index, NameCase mirrorNames,
              std::size_t listingsInFlight);
  ~TwoTreeScan();
  TwoTreeScan(const TwoTreeScan&) = delete;
  TwoTreeScan& operator=(const TwoTreeScan&) = delete;

  // Waits until a scan not told of yet has ended (at once when one has), and tells which have.
  // Neither, once both were told of.
  Ended waitForEnd();
  // The source's snapshot, once its scan has ended (waits for it). Raises what the scan raised.
  // Once only. The mirror's scan reads the snapshot as it goes: keep it, unchanged, until
  // `takeMirror` has returned or this object is gone; its index, which gives the mirror's
  // folders their ids, is not to be read meanwhile either.
  DirectorySnapshot takeSource();
  // The mirror's snapshot, once its scan has ended (waits for it); after `takeSource`. Raises
  // what the scan raised. Once only.
  DirectorySnapshot takeMirror();

 private:
  class Scans;
  std::unique_ptr<Scans> scans_;
};

}  // namespace tessaleaf
