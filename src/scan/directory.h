// One folder's listing as a snapshot keeps it, sorted the one way the scan and the comparison
// agree on (CompareNames), packed into a snapshot's ListingArena.
//
// A snapshot holds every entry of its tree, and a run holds two trees at once: an entry takes
// 24 bytes and its name one byte per unit where it can (see ScannedName), in one block per
// folder, instead of a string object and an allocation per name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/entry_info.h"
#include "scan/listing_arena.h"
#include "scan/scanned_name.h"

namespace tessaleaf {

// The time a listing reports, in the listing's own type.
using ScannedTime = decltype(EntryInfo::lastWriteTime);

// One entry of a scanned folder, as reading it from its Directory gives it: a value, its name a
// view into the snapshot.
struct ScannedEntry {
  ScannedName name;
  std::uint32_t attributes = 0;  // Windows attribute bits, as the listing reported them
  ScannedTime lastWriteTime{};
  std::uint64_t size = 0;

  // The entry as a listing reports it, its name copied (what the platform's copy takes).
  EntryInfo info() const;
};

namespace detail {
// An entry as a Directory stores it; its name ends where the next entry's begins.
struct PackedEntry {
  ScannedTime lastWriteTime;
  std::uint64_t size;
  std::uint32_t attributes;
  std::uint32_t nameStart;  // in units from the start of the folder's names
};

// Where the names of one Directory's entries lie: after its entries, in their order.
struct PackedNames {
  const PackedEntry* last = nullptr;  // the folder's last entry, whose name ends at `end`
  const std::byte* units = nullptr;
  std::uint32_t end = 0;
  bool wide = false;

  ScannedEntry entryAt(const PackedEntry* entry) const;
};
}  // namespace detail

// A run of the entries of one Directory (its files, or its folders), in name order. A view, as
// are its iterators: valid as long as the snapshot holding the Directory.
class EntryList {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ScannedEntry;
    using difference_type = std::ptrdiff_t;
    using reference = ScannedEntry;
    using pointer = void;

    iterator() = default;
    ScannedEntry operator*() const { return names_.entryAt(entry_); }
    ScannedEntry operator[](difference_type n) const { return names_.entryAt(entry_ + n); }
    iterator& operator++() { return ++entry_, *this; }
    iterator operator++(int) { return iterator(entry_++, names_); }
    iterator& operator--() { return --entry_, *this; }
    iterator operator--(int) { return iterator(entry_--, names_); }
    iterator& operator+=(difference_type n) { return entry_ += n, *this; }
    iterator& operator-=(difference_type n) { return entry_ -= n, *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return a.entry_ - b.entry_;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.entry_ == b.entry_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.entry_ <=> b.entry_; }

   private:
    friend class EntryList;
    iterator(const detail::PackedEntry* entry, const detail::PackedNames& names)
        : entry_(entry), names_(names) {}
    const detail::PackedEntry* entry_ = nullptr;
    detail::PackedNames names_;
  };

  EntryList() = default;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  ScannedEntry operator[](std::size_t i) const { return names_.entryAt(first_ + i); }
  iterator begin() const { return iterator(first_, names_); }
  iterator end() const { return iterator(first_ + count_, names_); }
  // The entry named exactly `name`; nothing when the list holds none.
  std::optional<ScannedEntry> find(std::u16string_view name) const;

 private:
  friend class Directory;
  EntryList(const detail::PackedEntry* first, std::size_t count, const detail::PackedNames& names)
      : first_(first), count_(count), names_(names) {}

  const detail::PackedEntry* first_ = nullptr;
  std::size_t count_ = 0;
  detail::PackedNames names_;
};

// The contents of one folder: packed once from a listing, never changed afterwards. A view into
// the ListingArena it was packed into, cheap to copy.
class Directory {
 public:
  // A folder without a name or entries.
  Directory() = default;
  // The folder `name` before its listing is read: no entries.
  explicit Directory(ScannedName name) : name_(name) {}

  // The folder's own name; for a scanned root, the part of the root path after its last
  // backslash (empty for a root that ends with one).
  ScannedName name() const { return name_; }
  // Entries without the directory bit, in name order.
  EntryList files() const;
  // Entries with the directory bit, in name order.
  EntryList folders() const;

  // Packs `entries` into `arena`: splits them into files and folders (the directory bit
  // decides) and sorts each list by `CompareNames`. Names in one listing are unique. The
  // folder's own `name` must already be in the arena (or be another Directory's entry).
  static Directory Pack(ListingArena& arena, ScannedName name, std::vector<EntryInfo> entries);
  // `name` copied into `arena`, for a folder whose name no listing holds (a scanned root).
  static ScannedName PackName(ListingArena& arena, std::u16string_view name);

 private:
  detail::PackedNames names() const;

  ScannedName name_;
  const detail::PackedEntry* entries_ = nullptr;  // the files, then the folders; then the names
  std::uint32_t fileCount_ = 0;
  std::uint32_t folderCount_ = 0;
  std::uint32_t namesEnd_ = 0;  // the units of all names
  bool wideNames_ = false;
};

// Strict weak order on entries by `CompareNames` of their names.
struct NameOrder {
  bool operator()(const EntryInfo& a, const EntryInfo& b) const {
    return CompareNames(a.name, b.name) < 0;
  }
};

}  // namespace tessaleaf
