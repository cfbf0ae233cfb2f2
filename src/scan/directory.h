// One folder's listing, sorted the one way the scan and the comparison agree on.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/entry_info.h"

namespace tessaleaf {

// -1, 0 or 1: names ordered by UTF-16 code unit taken as a signed 16-bit number, so units from
// 0x8000 up order before ASCII; no case folding; a prefix orders before the longer name.
// The sort of `Directory` and the merges of the comparison rely on this one order.
int CompareNames(const std::u16string& a, const std::u16string& b);

// Strict weak order on entries by `CompareNames` of their names.
struct NameOrder {
  bool operator()(const EntryInfo& a, const EntryInfo& b) const {
    return CompareNames(a.name, b.name) < 0;
  }
};

// The contents of one folder: built once from a listing, never changed afterwards.
class Directory {
 public:
  // Splits `entries` into files and folders (the directory bit decides) and sorts each list by
  // `CompareNames`. Names in one listing are unique.
  Directory(std::u16string name, std::vector<EntryInfo> entries);

  // The folder's own name; for a scanned root, the part of the root path after its last
  // backslash (empty for a root that ends with one).
  const std::u16string& name() const { return name_; }
  // Entries without the directory bit, in name order.
  std::span<const EntryInfo> files() const { return {entries_.data(), fileCount_}; }
  // Entries with the directory bit, in name order.
  std::span<const EntryInfo> folders() const {
    return {entries_.data() + fileCount_, entries_.size() - fileCount_};
  }

 private:
  std::u16string name_;
  // The files, then the folders: one block per folder, exactly sized, since a snapshot holds
  // every entry of its tree.
  std::vector<EntryInfo> entries_;
  std::size_t fileCount_ = 0;
};

}  // namespace tessaleaf
