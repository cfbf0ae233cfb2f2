/*
 * Measures one entry of a scan, given its path: the files and bytes a copy of it takes, or the
 * number of entries it stands for. Both public functions rely on one walk that goes down from the
 * root folder name by name and ends at a file's size or at the tally of a whole subtree. A path
 * the scan does not hold counts as zero and raises no error.
 */
#include "backup/copy_amount.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "scan/directory.h"
#include "scan/snapshot.h"

namespace tessaleaf {
namespace {

// The id of the folder `name` inside the folder `parent` of `snapshot`; nothing when the scan
// did not enter such a folder.
std::optional<std::int64_t> ScannedChildFolder(const DirectorySnapshot& snapshot,
                                               std::int64_t parent, const std::u16string& name) {
  const std::optional<std::int64_t> id = snapshot.index->find(name, parent);
  if (!id) return std::nullopt;
  const FolderRecord* record = snapshot.folders.find(*id);
  // An id from the index is not enough: FolderAmount reads the folder's record, so it must exist
  // and lie under this parent.
  if (record == nullptr || record->parent != parent) return std::nullopt;
  return id;
}

// Every file below `folder`, at every depth, and how many folders hold them (`folder` among
// them).
struct FolderContents {
  CopyAmount files;
  std::int64_t folders = 0;
};

FolderContents FolderAmount(const DirectorySnapshot& snapshot, std::int64_t folder) {
  FolderContents contents;
  // Folders wait on an explicit list, so a deep tree costs no call depth; their order does not
  // matter to the sums.
  std::vector<std::int64_t> pending{folder};
  while (!pending.empty()) {
    const FolderRecord& record = snapshot.folders.at(pending.back());
    pending.pop_back();
    ++contents.folders;
    for (const ScannedEntry& file : record.directory.files()) {
      contents.files += CopyAmount{1, static_cast<std::int64_t>(file.size)};
    }
    for (const std::int64_t child : record.children) {
      // Pushing the root again would keep the loop from ever ending.
      if (child != record.id) pending.push_back(child);  // the root is its own child
    }
  }
  return contents;
}

std::optional<std::int64_t> FileSize(const DirectorySnapshot& snapshot, std::int64_t folder,
                                     const std::u16string& name) {
  const FolderRecord* record = snapshot.folders.find(folder);
  if (record == nullptr) return std::nullopt;
  const std::optional<ScannedEntry> found = record->directory.files().find(name);
  if (!found) return std::nullopt;
  return static_cast<std::int64_t>(found->size);
}

// What the scan holds at `relativePath`: a file and its size, or a folder's contents.
struct EntryContents {
  // At most one of the two is set; neither is when the path is not found.
  std::optional<std::int64_t> fileSize;
  std::optional<FolderContents> folder;
};

EntryContents ContentsAt(const DirectorySnapshot& snapshot, const std::u16string& relativePath) {
  std::int64_t folder = kRootFolderId;
  // For "\a\b.txt" the walk starts at 1, enters "a", then looks up "b.txt" from 3.
  std::size_t start = relativePath.empty() || relativePath.front() != u'\\' ? 0 : 1;
  for (;;) {
    const std::size_t end = relativePath.find(u'\\', start);
    // On the last name `end` is npos, and substr cuts the oversized count at the end of the path.
    const std::u16string name = relativePath.substr(start, end - start);
    if (end == std::u16string::npos) {
      if (const auto size = FileSize(snapshot, folder, name)) return {size, std::nullopt};
      const auto child = ScannedChildFolder(snapshot, folder, name);
      if (!child) return {};
      return {std::nullopt, FolderAmount(snapshot, *child)};
    }
    const auto child = ScannedChildFolder(snapshot, folder, name);
    if (!child) return {};
    folder = *child;
    start = end + 1;
  }
}

}  // namespace

CopyAmount AmountToCopy(const DirectorySnapshot& snapshot, const std::u16string& relativePath) {
  const EntryContents contents = ContentsAt(snapshot, relativePath);
  if (contents.fileSize) return CopyAmount{1, *contents.fileSize};
  // A folder without files gives the same amount as a path not found.
  return contents.folder ? contents.folder->files : CopyAmount{};
}

std::int64_t EntriesAt(const DirectorySnapshot& snapshot, const std::u16string& relativePath) {
  const EntryContents contents = ContentsAt(snapshot, relativePath);
  if (contents.fileSize) return 1;
  // The folder itself counts: with one subfolder and three files below it, the result is 2 + 3 =
  // 5.
  return contents.folder ? contents.folder->folders + contents.folder->files.files : 0;
}

}  // namespace tessaleaf
