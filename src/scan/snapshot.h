// One scanned tree: its folders keyed by id, each with its sorted listing.
//
// A snapshot is filled by its scan and only read afterwards. It keeps its `DirectoryIndex`
// alive, so ids taken from it stay meaningful as long as the snapshot lives, and the arena its
// listings are packed into, so views of its names and entries stay valid as long as it lives
// (moving the snapshot keeps them valid too).
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/directory.h"
#include "scan/directory_index.h"
#include "scan/listing_arena.h"
#include "scan/stable_vector.h"

namespace tessaleaf {

// The id of every scanned root, which is its own parent.
inline constexpr std::int64_t kRootFolderId = 0;

struct FolderRecord {
  std::int64_t parent = 0;  // the containing folder; the root is its own parent
  std::int64_t id = 0;
  Directory directory;
  std::vector<std::int64_t> children;  // ids registered with this folder as parent, in order
};

// The folders of a snapshot by id, walked in ascending id. A record never moves once added, so
// a reference to it stays valid as long as the table (also while others are added: a scan
// adds records while it reads those before them).
class FolderTable {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FolderRecord;
    using difference_type = std::ptrdiff_t;
    using reference = const FolderRecord&;
    using pointer = const FolderRecord*;

    const_iterator() = default;
    const FolderRecord& operator*() const { return (*records_)[*slot_ - 1]; }
    const FolderRecord* operator->() const { return &**this; }
    const_iterator& operator++() {
      ++slot_;
      skipEmpty();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.slot_ == b.slot_;
    }

   private:
    friend class FolderTable;
    const_iterator(const StableVector<FolderRecord>* records, const std::uint32_t* slot,
                   const std::uint32_t* end)
        : records_(records), slot_(slot), end_(end) {
      skipEmpty();
    }
    void skipEmpty() {
      while (slot_ != end_ && *slot_ == 0) ++slot_;
    }
    const StableVector<FolderRecord>* records_ = nullptr;
    const std::uint32_t* slot_ = nullptr;
    const std::uint32_t* end_ = nullptr;
  };

  // The record of the folder `id`. Raises std::out_of_range when the table holds none.
  const FolderRecord& at(std::int64_t id) const;
  FolderRecord& at(std::int64_t id);
  // The record of the folder `id`; null when the table holds none.
  const FolderRecord* find(std::int64_t id) const;
  FolderRecord* find(std::int64_t id);
  bool contains(std::int64_t id) const { return find(id) != nullptr; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const;
  const_iterator end() const;

  // Adds `record` under its id. Raises std::invalid_argument when the id is taken or negative.
  FolderRecord& add(FolderRecord record);
  // Keeps `record` without finding it by its id, which a scan gives it later: found once
  // `findAllByIds` is called. Not counted by `size` until then.
  FolderRecord& keep(FolderRecord record);
  // Finds every record kept or added by its id from now on. Raises std::invalid_argument when
  // two records have one id.
  void findAllByIds();
  // Drops the folder `id`; nothing when the table holds none. Its record's memory is kept.
  void erase(std::int64_t id);

  // Every record kept or added, found or not, by the order it came in: what a scan reads while
  // it keeps others (see StableVector). It stays where it is when the table is moved.
  StableVector<FolderRecord>& records() { return *records_; }

 private:
  std::unique_ptr<StableVector<FolderRecord>> records_ =
      std::make_unique<StableVector<FolderRecord>>();
  std::vector<std::uint32_t> slots_;  // by id: 1 + the record's place in `records_`; 0 for none
  std::size_t size_ = 0;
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
  LinkTargetMissing,   // a link whose target does not exist: perhaps only unavailable for now
  LinkLoop,            // a link to the scanned root, a folder above it or one on its path
  LinkIntoStore,       // a link to a folder the filters keep out by identity (the store)
  LinkIntoSystem,      // a link into a file system that describes the machine (/proc, /sys)
  NotFileOrFolder,     // a FIFO, socket or device
  OperatingSystemOwn,  // what the system keeps at a volume's root (the page file, ...)
  OnlineOnly,          // a cloud file whose data is only online, unless fetching was asked for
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
  std::u16string rootPath;  // the scanned root, unchanged
  FolderTable folders;      // every scanned folder, root included
  std::shared_ptr<DirectoryIndex> index;
  std::vector<ScanError> scanErrors;  // in scan order
  std::vector<SkippedEntry> skipped;  // in scan order
  ListingArena arena;                 // what `folders` views: their names and entries

  // The path below the root of the entry `name` inside the folder `folder`: a backslash before
  // every component, root excluded ("\a.txt" for an entry of the root). Raises
  // std::out_of_range for an id the snapshot does not hold.
  std::u16string relativePathOf(std::u16string_view name, std::int64_t folder) const;
  std::u16string relativePathOf(const ScannedName& name, std::int64_t folder) const;

  // The path below the root of the folder `folder` itself; a single backslash for the root.
  std::u16string relativePathOfFolder(std::int64_t folder) const;
};

// Adds the folder `name` listed as `entries` inside the folder `parentId`, packed into the
// snapshot's arena, and returns its record. The first folder registered in a snapshot is its
// root (id 0, not entered in the index); every other one takes its id from the index. Raises
// std::out_of_range when the parent is not in the snapshot.
const FolderRecord& RegisterFolder(DirectorySnapshot& snapshot, std::u16string_view name,
                                   std::vector<EntryInfo> entries, std::int64_t parentId);

}  // namespace tessaleaf
