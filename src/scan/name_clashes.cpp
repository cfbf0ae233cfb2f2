/*
 * Thins a snapshot in place so that no folder holds two names that fold to the same text, and
 * returns both paths of each clash. Each listing is split into the first entry of every folded
 * name and the rest; then the sub-trees of folders set aside are erased and the folder gets a new
 * listing and child list.
 */
#include "scan/name_clashes.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "paths/name_case.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

struct Split {
  std::vector<EntryInfo> kept;
  std::vector<NameClash> clashes;  // relative paths filled in by the caller's folder
  std::unordered_set<std::u16string> setAsideFolders;
};

// The entries of one folder, the first of each folded name kept.
Split SplitByFoldedName(const Directory& directory) {
  std::vector<const EntryInfo*> entries;
  for (const EntryInfo& entry : directory.files()) entries.push_back(&entry);
  for (const EntryInfo& entry : directory.folders()) entries.push_back(&entry);
  // Files and folders are sorted together because a file can clash with a folder. The order also
  // decides which one stays: "README" sorts before "readme" and is kept.
  std::sort(entries.begin(), entries.end(), [](const EntryInfo* a, const EntryInfo* b) {
    return CompareNames(a->name, b->name) < 0;
  });
  Split split;
  std::unordered_map<std::u16string, const std::u16string*> firstOfName;
  for (const EntryInfo* entry : entries) {
    // A later entry leaves the first in place, so with three clashing names both clashes point to
    // the same kept one.
    const auto [first, isNew] = firstOfName.emplace(FoldCase(entry->name), &entry->name);
    if (isNew) {
      split.kept.push_back(*entry);
      continue;
    }
    split.clashes.push_back(NameClash{entry->name, *first->second});
    // Only folders have records of their own to erase; a file is gone once the new listing omits
    // it.
    if (entry->attributes & kAttributeDirectory) split.setAsideFolders.insert(entry->name);
  }
  return split;
}

void EraseSubTree(DirectorySnapshot& snapshot, std::int64_t top) {
  std::vector<std::int64_t> pending{top};
  while (!pending.empty()) {
    const std::int64_t id = pending.back();
    pending.pop_back();
    const auto record = snapshot.folders.find(id);
    if (record == snapshot.folders.end()) continue;
    for (std::int64_t child : record->second.children) {
      // The root lists itself as a child and would otherwise be pushed again. The children are
      // read before the erase, which destroys their list.
      if (child != id) pending.push_back(child);
    }
    snapshot.folders.erase(record);
  }
}

}  // namespace

std::vector<NameClash> SetAsideNameClashes(DirectorySnapshot& snapshot) {
  // Folder by folder in path order, so that the report reads like the tree.
  std::map<std::u16string, std::int64_t> foldersByPath;
  // Paths are collected before anything is erased, and a parent's path sorts before those below
  // it, so clashes inside a folder set aside are not reported.
  for (const auto& [id, record] : snapshot.folders) {
    foldersByPath.emplace(snapshot.relativePathOfFolder(id), id);
  }
  std::vector<NameClash> clashes;
  for (const auto& [path, id] : foldersByPath) {
    const auto record = snapshot.folders.find(id);
    if (record == snapshot.folders.end()) continue;  // inside a folder set aside
    Split split = SplitByFoldedName(*record->second.directory);
    if (split.clashes.empty()) continue;
    for (NameClash& clash : split.clashes) {
      clashes.push_back(NameClash{snapshot.relativePathOf(clash.setAside, id),
                                  snapshot.relativePathOf(clash.kept, id)});
    }
    std::vector<std::int64_t> children;
    for (std::int64_t child : record->second.children) {
      if (child == id) continue;
      const auto childRecord = snapshot.folders.find(child);
      if (childRecord != snapshot.folders.end() &&
          split.setAsideFolders.contains(childRecord->second.directory->name())) {
        EraseSubTree(snapshot, child);
      } else {
        children.push_back(child);
      }
    }
    // The root's entry for itself, skipped in the loop above, goes back in first place.
    if (record->second.parent == id) children.insert(children.begin(), id);
    FolderRecord& kept = snapshot.folders.at(id);
    kept.children = std::move(children);
    // A Directory cannot change once built, so a new one takes over the kept entries under the old
    // name.
    kept.directory = std::make_shared<const Directory>(kept.directory->name(), std::move(split.kept));
  }
  return clashes;
}

}  // namespace tessaleaf
