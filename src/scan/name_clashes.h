// Source entries that a mirror which ignores letter case cannot hold side by side.
//
// A source on a case-sensitive disk may hold xt_CONNMARK.h and xt_connmark.h in one folder;
// a case-insensitive mirror (every Windows volume, FAT, exFAT) has room for one of them only.
// Copying both would leave one name holding the other's content, and every later run would
// replace and add again. So the source snapshot keeps the first entry of each such group (in
// name order) and sets the others aside, with everything below them; the run reports each.
#pragma once

#include <string>
#include <vector>

#include "scan/snapshot.h"

namespace tessaleaf {

// One entry set aside, and the entry it clashes with, by their relative paths.
struct NameClash {
  std::u16string setAside;
  std::u16string kept;
  friend bool operator==(const NameClash&, const NameClash&) = default;
};

// Removes from `snapshot` every entry whose name, folded with `FoldCase`, equals that of an
// entry ordering before it (`CompareNames`) in the same folder, files and folders alike; a
// folder removed takes its records with it. Returns the clashes in the order of the folders'
// relative paths, then of the names.
std::vector<NameClash> SetAsideNameClashes(DirectorySnapshot& snapshot);

}  // namespace tessaleaf
