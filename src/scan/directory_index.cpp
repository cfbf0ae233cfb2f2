/*
 * Gives folders their ids through one hash map keyed by name and parent id, so a chain of names is
 * resolved one level at a time, parent first.
 */
#include "scan/directory_index.h"

#include <functional>

namespace tessaleaf {

std::size_t FolderKeyHash::operator()(const FolderKey& key) const {
  const std::uint64_t nameHash = std::hash<std::u16string>()(key.name);
  const std::uint64_t parentHash = std::hash<std::int64_t>()(key.parent);
  return static_cast<std::size_t>((nameHash ^ (parentHash << 1)) >> 1);
}

std::int64_t DirectoryIndex::idOf(const std::u16string& name, std::int64_t parent) {
  // Written even when the folder is already known, so two calls must not overlap.
  lookupKey_.name = name;
  lookupKey_.parent = parent;
  auto found = ids_.find(lookupKey_);
  if (found != ids_.end()) return found->second;
  ++lastId_;
  ids_.emplace(lookupKey_, lastId_);
  return lastId_;
}

std::optional<std::int64_t> DirectoryIndex::find(const std::u16string& name,
                                                 std::int64_t parent) const {
  // Builds its own key, since a const method cannot write the reused one.
  const auto found = ids_.find(FolderKey{name, parent});
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tessaleaf
