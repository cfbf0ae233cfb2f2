// One scanned tree: its folders keyed by id, each with its sorted listing.
//
// A snapshot is filled by its scan and only read afterwards. It keeps its `DirectoryIndex`
// alive, so ids taken from it stay meaningful as long as the snapshot lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan/directory.h"
#include "scan/directory_index.h"

namespace tessaleaf {

// The id of every scanned root, which is its own parent.
inline constexpr std::int64_t kRootFolderId = 0;

struct FolderRecord {
  std::int64_t parent = 0;  // the containing folder; the root is its own parent
  std::int64_t id = 0;
  std::shared_ptr<const Directory> directory;
  std::vector<std::int64_t> children;  // ids registered with this folder as parent, in order
};

// A folder whose listing could not be read, or stopped part-way. What the snapshot holds for
// it (and below it) is incomplete, so the comparison leaves that part of the tree out.
struct ScanError {
  std::int64_t folder = 0;
  std::u16string relativePath;  // as `DirectorySnapshot::relativePathOfFolder` gives it
  std::string reason;           // the operating system's text
};

// Why a scan left an entry out without a rule saying so.
enum class SkipReason {
  LinkTargetMissing,  // a link whose target does not exist: perhaps only unavailable for now
  LinkLoop,           // a link to the scanned root, a folder above it or one on its path
  LinkIntoStore,      // a link to a folder the filters keep out by identity (the store)
  LinkIntoSystem,     // a link into a file system that describes the machine (/proc, /sys)
  NotFileOrFolder,    // a FIFO, socket or device
  OperatingSystemOwn, // what the system keeps at a volume's root (the page file, ...)
  OnlineOnly,         // a cloud file whose data is only online, unless fetching was asked for
  // A file named as the program names its temporary copies (IsTemporaryCopyName): in a
  // mirror, a copy a cut-off run left; in a source, a file the program cannot keep apart
  // from such copies.
  TemporaryCopyName,
};

// An entry the scan left out, to be shown to the user: nothing is copied for it.
struct SkippedEntry {
  std::int64_t folder = 0;  // the folder holding it
  std::u16string name;
  SkipReason reason = SkipReason::NotFileOrFolder;
};

struct DirectorySnapshot {
  std::u16string rootPath;                                 // the scanned root, unchanged
  std::unordered_map<std::int64_t, FolderRecord> folders;  // every scanned folder, root included
  std::shared_ptr<DirectoryIndex> index;
  std::vector<ScanError> scanErrors;  // in scan order
  std::vector<SkippedEntry> skipped;  // in scan order

  // The path below the root of the entry `name` inside the folder `folder`: a backslash before
  // every component, root excluded ("\a.txt" for an entry of the root). Raises
  // std::out_of_range for an id the snapshot does not hold.
  std::u16string relativePathOf(const std::u16string& name, std::int64_t folder) const;

  // The path below the root of the folder `folder` itself; a single backslash for the root.
  std::u16string relativePathOfFolder(std::int64_t folder) const;
};

// Adds the folder listed as `directory` inside the folder `parentId` and returns its record.
// The first folder registered in a snapshot is its root (id 0, not entered in the index);
// every other one takes its id from the index. Raises std::out_of_range when the parent is not
// in the snapshot.
const FolderRecord& RegisterFolder(DirectorySnapshot& snapshot,
                                   std::shared_ptr<const Directory> directory,
                                   std::int64_t parentId);

}  // namespace tessaleaf
