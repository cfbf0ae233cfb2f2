// How much a copy of one entry will copy, as the scans know it: the totals a status line
// counts towards.
#pragma once

#include <cstdint>
#include <string>

#include "scan/snapshot.h"

namespace tessaleaf {

struct CopyAmount {
  std::int64_t files = 0;
  std::int64_t bytes = 0;

  CopyAmount& operator+=(const CopyAmount& other) {
    files += other.files;
    bytes += other.bytes;
    return *this;
  }
  friend bool operator==(const CopyAmount&, const CopyAmount&) = default;
};

// For the entry at `relativePath` (a backslash before every component) of `snapshot`: one
// file and its size, or every file the snapshot holds below a folder, at every depth; nothing
// for an entry the snapshot does not hold.
CopyAmount AmountToCopy(const DirectorySnapshot& snapshot, const std::u16string& relativePath);

// How many entries the scan `snapshot` holds at `relativePath`: 1 for a file, and for a folder
// the folder itself with every file and folder below it, at every depth; 0 for an entry the
// snapshot does not hold. What a deletion of the entry has to remove, as the scan knows it.
std::int64_t EntriesAt(const DirectorySnapshot& snapshot, const std::u16string& relativePath);

}  // namespace tessaleaf
