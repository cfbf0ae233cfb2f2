// Scanning a directory tree into a snapshot.
//
// Runs on the caller's thread and reaches the file system only through `CurrentPlatform()`.
// A scan never raises for a folder it cannot read: a missing folder is taken as empty, a
// listing that fails is recorded in `DirectorySnapshot::scanErrors` with what it reported
// before failing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_set.h"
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

// Scans the tree at `rootPath` depth first, sub-folders in name order, each folder listed
// exactly once; an excluded folder is never entered. Folder ids come from `index`, which the
// snapshot keeps. A folder reached through a link that leads to the root, to a folder above
// the root or on the path from the root, or to one of `filters.foldersNotEntered`, is left
// out; other links are followed. Every entry left out for what it is (not by a rule) is in
// `DirectorySnapshot::skipped`. Memory grows with the depth of the tree, not its square: only
// the current folder's path is kept. When
// `entriesSeen` is given, the entries each folder's listing keeps are added to it as the scan
// goes (relaxed: a status line reads it).
// When `comparedWith` is given (the scan of the other tree, made with the same `index`), a
// folder that it does not hold is listed briefly (Platform::listFolderBrief), and so is
// everything below it: such a folder is only ever moved or removed whole, so its files'
// sizes and times are not read where the platform can leave them out (they are then 0).
// Raises StopRequest after a folder once a stop is requested (StopRequested).
DirectorySnapshot ScanDirectory(const std::u16string& rootPath,
                                std::shared_ptr<DirectoryIndex> index, const FilterSet& filters,
                                std::atomic<std::int64_t>* entriesSeen = nullptr,
                                const DirectorySnapshot* comparedWith = nullptr);

}  // namespace tessaleaf
