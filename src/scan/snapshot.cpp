/*
 * Links scanned folders into a tree by id and builds relative paths by climbing it, so a parent
 * must be registered before its sub-folders.
 */
#include "scan/snapshot.h"

namespace tessaleaf {

std::u16string DirectorySnapshot::relativePathOf(const std::u16string& name,
                                                 std::int64_t folder) const {
  std::vector<const std::u16string*> components{&name};
  const FolderRecord* record = &folders.at(folder);
  // Stops at the root, which is its own parent, before its name is added.
  while (record->parent != record->id) {
    components.push_back(&record->directory->name());
    record = &folders.at(record->parent);
  }
  // For `a.txt` in `sub`, (1 + 5) + (1 + 3) = 10 units, the length of `\sub\a.txt`.
  std::size_t length = 0;
  for (const std::u16string* component : components) length += 1 + component->size();
  std::u16string path;
  path.reserve(length);
  for (auto component = components.rbegin(); component != components.rend(); ++component) {
    path.push_back(u'\\');
    path += **component;
  }
  return path;
}

std::u16string DirectorySnapshot::relativePathOfFolder(std::int64_t folder) const {
  const FolderRecord& record = folders.at(folder);
  // Without this case the root would come out under its own name.
  if (record.parent == record.id) return u"\\";
  return relativePathOf(record.directory->name(), record.parent);
}

const FolderRecord& RegisterFolder(DirectorySnapshot& snapshot,
                                   std::shared_ptr<const Directory> directory,
                                   std::int64_t parentId) {
  // The root also becomes its own first child, so a walk down `children` must skip id 0 there.
  const bool isRoot = snapshot.folders.empty();
  FolderRecord* parent = isRoot ? nullptr : &snapshot.folders.at(parentId);
  const std::int64_t id =
      isRoot ? kRootFolderId : snapshot.index->idOf(directory->name(), parentId);
  // An unordered_map keeps references valid when it rehashes, so `parent` still holds after this
  // insertion.
  FolderRecord& record =
      snapshot.folders
          .emplace(id, FolderRecord{isRoot ? id : parentId, id, std::move(directory), {}})
          .first->second;
  // Every sub-folder left in the listing will be registered here: room for exactly those.
  record.children.reserve(record.directory->folders().size() + (isRoot ? 1 : 0));
  (isRoot ? record : *parent).children.push_back(id);
  return record;
}

}  // namespace tessaleaf
