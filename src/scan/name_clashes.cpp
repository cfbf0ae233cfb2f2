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
  std::vector<ScannedEntry> entries;
  for (const ScannedEntry& entry : directory.files()) entries.push_back(entry);
  for (const ScannedEntry& entry : directory.folders()) entries.push_back(entry);
  std::sort(entries.begin(), entries.end(), [](const ScannedEntry& a, const ScannedEntry& b) {
    return CompareNames(a.name, b.name) < 0;
  });
  Split split;
  std::unordered_map<std::u16string, ScannedName> firstOfName;
  for (const ScannedEntry& entry : entries) {
    const auto [first, isNew] = firstOfName.emplace(FoldCase(entry.name.text()), entry.name);
    if (isNew) {
      split.kept.push_back(entry.info());
      continue;
    }
    split.clashes.push_back(NameClash{entry.name.text(), first->second.text()});
    if (entry.attributes & kAttributeDirectory) split.setAsideFolders.insert(entry.name.text());
  }
  return split;
}

void EraseSubTree(DirectorySnapshot& snapshot, std::int64_t top) {
  std::vector<std::int64_t> pending{top};
  while (!pending.empty()) {
    const std::int64_t id = pending.back();
    pending.pop_back();
    const FolderRecord* record = snapshot.folders.find(id);
    if (record == nullptr) continue;
    for (std::int64_t child : record->children) {
      if (child != id) pending.push_back(child);
    }
    snapshot.folders.erase(id);
  }
}

}  // namespace

std::vector<NameClash> SetAsideNameClashes(DirectorySnapshot& snapshot) {
  // Folder by folder in path order, so that the report reads like the tree.
  std::map<std::u16string, std::int64_t> foldersByPath;
  for (const FolderRecord& record : snapshot.folders) {
    foldersByPath.emplace(snapshot.relativePathOfFolder(record.id), record.id);
  }
  std::vector<NameClash> clashes;
  for (const auto& [path, id] : foldersByPath) {
    const FolderRecord* record = snapshot.folders.find(id);
    if (record == nullptr) continue;  // inside a folder set aside
    Split split = SplitByFoldedName(record->directory);
    if (split.clashes.empty()) continue;
    for (NameClash& clash : split.clashes) {
      clashes.push_back(NameClash{snapshot.relativePathOf(clash.setAside, id),
                                  snapshot.relativePathOf(clash.kept, id)});
    }
    std::vector<std::int64_t> children;
    for (std::int64_t child : record->children) {
      if (child == id) continue;
      const FolderRecord* childRecord = snapshot.folders.find(child);
      if (childRecord != nullptr &&
          split.setAsideFolders.contains(childRecord->directory.name().text())) {
        EraseSubTree(snapshot, child);
      } else {
        children.push_back(child);
      }
    }
    if (record->parent == id) children.insert(children.begin(), id);
    FolderRecord& kept = snapshot.folders.at(id);
    kept.children = std::move(children);
    kept.directory = Directory::Pack(snapshot.arena, kept.directory.name(), std::move(split.kept));
  }
  return clashes;
}

}  // namespace tessaleaf
