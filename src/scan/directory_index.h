// Folder ids shared by the two scans of a run.
//
// A folder reached from its root through the same chain of names gets the same id in both
// scans, so the comparison matches folders by id and never by path text. Used by one thread
// at a time; the two scans use it one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessaleaf {

// A non-root folder inside the index: its own name (case-sensitive) and its parent's id.
struct FolderKey {
  std::u16string name;
  std::int64_t parent = 0;
  friend bool operator==(const FolderKey&, const FolderKey&) = default;
};

struct FolderKeyHash {
  // Deliberately not noexcept: the standard library then keeps each key's hash in its node
  // instead of hashing the name again whenever it walks a bucket.
  std::size_t operator()(const FolderKey& key) const;
};

class DirectoryIndex {
 public:
  // The id of the folder `name` inside the folder `parent`: the id handed out when either scan
  // first met that folder, else a new one (1 for the first folder ever, then 2, 3, ...). The
  // root of a scan is never registered here and keeps id 0.
  std::int64_t idOf(const std::u16string& name, std::int64_t parent);
  // The id of that folder when either scan has met it; nothing otherwise. Hands out no id.
  std::optional<std::int64_t> find(const std::u16string& name, std::int64_t parent) const;

  std::int64_t lastId() const { return lastId_; }
  std::size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<FolderKey, std::int64_t, FolderKeyHash> ids_;
  std::int64_t lastId_ = 0;
  // Reused for every look-up so that a key is copied only when a new id is created.
  FolderKey lookupKey_;
};

}  // namespace tessaleaf
