/*
 * Resolves folder ids to records and turns them into paths below the scanned root. Records lie in
 * arrival order while a separate slot array, indexed by id, leads to them, so lookup, walking and
 * erasing work on slots and leave the records in place. Folders enter either one at a time with
 * their id known, through `RegisterFolder` and `add`, or through `keep`, after which
 * `findAllByIds` must run before lookups and paths can reach them.
 */
#include "scan/snapshot.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace tessaleaf {
namespace {

// The path of `name` below the root, its folder's names found from `record` upwards.
template <typename Name>
std::u16string PathBelowRoot(const FolderTable& folders, const FolderRecord* record,
                             const Name& name) {
  // Filled from the innermost folder up, hence the reverse walk below. The root's name is never
  // collected, because the loop stops at the record that is its own parent.
  std::vector<ScannedName> components;
  // Counts one backslash per component: for `b.txt` in folder `a`, 6 + 2 = 8, the length of
  // `\a\b.txt`.
  std::size_t length = 1 + name.size();
  while (record->parent != record->id) {
    components.push_back(record->directory.name());
    length += 1 + components.back().size();
    record = &folders.at(record->parent);
  }
  std::u16string path;
  path.reserve(length);
  for (auto component = components.rbegin(); component != components.rend(); ++component) {
    path.push_back(u'\\');
    component->appendTo(path);
  }
  path.push_back(u'\\');
  if constexpr (std::is_same_v<Name, ScannedName>) {
    name.appendTo(path);
  } else {
    path += name;
  }
  return path;
}

}  // namespace

const FolderRecord& FolderTable::at(std::int64_t id) const {
  const FolderRecord* record = find(id);
  if (record == nullptr) throw std::out_of_range("no folder with this id in the snapshot");
  return *record;
}

FolderRecord& FolderTable::at(std::int64_t id) {
  return const_cast<FolderRecord&>(static_cast<const FolderTable&>(*this).at(id));
}

const FolderRecord* FolderTable::find(std::int64_t id) const {
  // The sign is tested first, since a negative id cast to unsigned would become a huge number.
  if (id < 0 || static_cast<std::uint64_t>(id) >= slots_.size()) return nullptr;
  const std::uint32_t slot = slots_[static_cast<std::size_t>(id)];
  return slot == 0 ? nullptr : &(*records_)[slot - 1];
}

FolderRecord* FolderTable::find(std::int64_t id) {
  return const_cast<FolderRecord*>(static_cast<const FolderTable&>(*this).find(id));
}

// Iterators point into `slots_`, so an `add` that grows it invalidates them, although references
// to records stay valid.
FolderTable::const_iterator FolderTable::begin() const {
  return const_iterator(records_.get(), slots_.data(), slots_.data() + slots_.size());
}

FolderTable::const_iterator FolderTable::end() const {
  return const_iterator(records_.get(), slots_.data() + slots_.size(),
                        slots_.data() + slots_.size());
}

FolderRecord& FolderTable::add(FolderRecord record) {
  if (record.id < 0) throw std::invalid_argument("a folder id is never negative");
  const auto id = static_cast<std::size_t>(record.id);
  if (id < slots_.size() && slots_[id] != 0) {
    throw std::invalid_argument("two folders with one id in a snapshot");
  }
  // Growing from 3 slots for id 5 gives 6, with 3 and 4 left at 0 as absent. The slot is set only
  // after the record is stored, so a failed append leaves the id free.
  if (id >= slots_.size()) slots_.resize(id + 1, 0);
  FolderRecord& added = records_->push_back(std::move(record));
  slots_[id] = static_cast<std::uint32_t>(records_->size());
  ++size_;
  return added;
}

FolderRecord& FolderTable::keep(FolderRecord record) {
  // Negative or duplicate ids pass here and are only caught by `findAllByIds`.
  return records_->push_back(std::move(record));
}

void FolderTable::findAllByIds() {
  // With no records this stays -1, which gives zero slots.
  std::int64_t largest = -1;
  const StableVector<FolderRecord>& records = *records_;
  for (std::size_t place = 0; place < records.size(); ++place) {
    largest = std::max(largest, records[place].id);
  }
  // Rebuilt from the records alone, so a folder dropped by `erase` is found again.
  slots_.assign(static_cast<std::size_t>(largest + 1), 0);
  size_ = 0;
  for (std::size_t place = 0; place < records.size(); ++place) {
    const FolderRecord& record = records[place];
    if (record.id < 0) throw std::invalid_argument("a folder id is never negative");
    std::uint32_t& slot = slots_[static_cast<std::size_t>(record.id)];
    if (slot != 0) throw std::invalid_argument("two folders with one id in a snapshot");
    slot = static_cast<std::uint32_t>(place + 1);
    ++size_;
  }
}

void FolderTable::erase(std::int64_t id) {
  if (!contains(id)) return;
  // The parent's `children` still lists the id afterwards.
  slots_[static_cast<std::size_t>(id)] = 0;
  --size_;
}

std::u16string DirectorySnapshot::relativePathOf(std::u16string_view name,
                                                 std::int64_t folder) const {
  return PathBelowRoot(folders, &folders.at(folder), name);
}

std::u16string DirectorySnapshot::relativePathOf(const ScannedName& name,
                                                 std::int64_t folder) const {
  return PathBelowRoot(folders, &folders.at(folder), name);
}

std::u16string DirectorySnapshot::relativePathOfFolder(std::int64_t folder) const {
  const FolderRecord& record = folders.at(folder);
  // Tested first, because the root's record carries a name of its own that must not appear in the
  // path.
  if (record.parent == record.id) return u"\\";
  return relativePathOf(record.directory.name(), record.parent);
}

const FolderRecord& RegisterFolder(DirectorySnapshot& snapshot, std::u16string_view name,
                                   std::vector<EntryInfo> entries, std::int64_t parentId) {
  const bool isRoot = snapshot.folders.empty();
  // Looked up before the index is asked, so an unknown parent raises before any id is requested.
  // The pointer survives the `add` below because records never move.
  FolderRecord* parent = isRoot ? nullptr : &snapshot.folders.at(parentId);
  const std::int64_t id =
      isRoot ? kRootFolderId : snapshot.index->idOf(std::u16string(name), parentId);
  const ScannedName packedName = Directory::PackName(snapshot.arena, name);
  // The root ends up in its own `children`, so a walk down the tree must skip it there.
  FolderRecord& record = snapshot.folders.add(
      FolderRecord{isRoot ? id : parentId,
                   id,
                   Directory::Pack(snapshot.arena, packedName, std::move(entries)),
                   {}});
  // Every sub-folder left in the listing will be registered here: room for exactly those.
  record.children.reserve(record.directory.folders().size() + (isRoot ? 1 : 0));
  (isRoot ? record : *parent).children.push_back(id);
  return record;
}

}  // namespace tessaleaf
