/*
 * Works out how many files and bytes copying one path would take, from a scan's snapshot alone. A
 * relative path is followed name by name from the root folder through the snapshot's index. Its
 * last name is tried as a file first, then as a folder whose whole subtree is added up. A path the
 * snapshot does not hold gives an empty amount, not an error.
 */
#include "app/copy_amount.h"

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
  // An id from the index is not enough: the index can know folders that this snapshot has no
  // record of.
  const auto record = snapshot.folders.find(*id);
  if (record == snapshot.folders.end() || record->second.parent != parent) return std::nullopt;
  return id;
}

// Walks the subtree with its own stack, so deep nesting costs no call depth. `folder` must have a
// record, as `at` throws otherwise.
CopyAmount FolderAmount(const DirectorySnapshot& snapshot, std::int64_t folder) {
  CopyAmount amount;
  std::vector<std::int64_t> pending{folder};
  while (!pending.empty()) {
    const FolderRecord& record = snapshot.folders.at(pending.back());
    pending.pop_back();
    for (const EntryInfo& file : record.directory->files()) amount += CopyAmount{1, static_cast<std::int64_t>(file.size)};
    for (const std::int64_t child : record.children) {
      if (child != record.id) pending.push_back(child);  // the root is its own child
    }
  }
  return amount;
}

std::optional<std::int64_t> FileSize(const DirectorySnapshot& snapshot, std::int64_t folder,
                                     const std::u16string& name) {
  const auto record = snapshot.folders.find(folder);
  if (record == snapshot.folders.end()) return std::nullopt;
  const auto files = record->second.directory->files();
  EntryInfo wanted;
  wanted.name = name;
  // A binary search, which relies on `files()` being sorted by `NameOrder`. It yields the first
  // name not below the wanted one, hence the equality check after it.
  const auto found = std::lower_bound(files.begin(), files.end(), wanted, NameOrder());
  if (found == files.end() || found->name != name) return std::nullopt;
  return static_cast<std::int64_t>(found->size);
}

}  // namespace

CopyAmount AmountToCopy(const DirectorySnapshot& snapshot, const std::u16string& relativePath) {
  std::int64_t folder = kRootFolderId;
  std::size_t start = relativePath.empty() || relativePath.front() != u'\\' ? 0 : 1;
  for (;;) {
    const std::size_t end = relativePath.find(u'\\', start);
    // For "\docs\a.txt" the names are "docs", then "a.txt". At the last one `end` is npos, and
    // `substr` cuts the oversized count to what is left.
    const std::u16string name = relativePath.substr(start, end - start);
    if (end == std::u16string::npos) {
      if (const auto size = FileSize(snapshot, folder, name)) return CopyAmount{1, *size};
      const auto child = ScannedChildFolder(snapshot, folder, name);
      return child ? FolderAmount(snapshot, *child) : CopyAmount{};
    }
    const auto child = ScannedChildFolder(snapshot, folder, name);
    if (!child) return CopyAmount{};
    folder = *child;
    start = end + 1;
  }
}

}  // namespace tessaleaf
