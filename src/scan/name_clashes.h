// Source entries that a mirror which ignores letter case cannot hold side by side.
//
// A source on a case-sensitive disk may hold xt_CONNMARK.h and xt_connmark.h in one folder;
// a case-insensitive mirror (every Windows volume, FAT, exFAT) has room for one of them only.
// Copying both would leave one name holding the other's content, and every later run would
// replace and add again. So the source snapshot keeps the first entry of each such group (in
// name order) and sets the others aside, with everything below them; the run reports each.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scan/snapshot.h"

namespace tessaleaf {

// One entry set aside, and the entry it clashes with, by their relative paths.
struct NameClash {
  std::u16string setAside;
  std::u16string kept;
  friend bool operator==(const NameClash&, const NameClash&) = default;
};

// The entries of one folder that clash: each entry whose name, folded with `FoldCase`, equals
// that of an entry ordering before it (`CompareNames`), files and folders alike, with the first
// entry of that folded name. In name order.
std::vector<std::pair<ScannedEntry, ScannedEntry>> ClashingEntriesOf(const Directory& directory);

// What a snapshot holds that such a mirror cannot, as found before anything is set aside.
struct NameClashes {
  // In the order of the folders' relative paths, then of the names. Nothing inside an entry set
  // aside is named: it goes with that entry.
  std::vector<NameClash> clashes;
  // The folders holding entries to set aside, each with their names.
  std::vector<std::pair<std::int64_t, std::vector<std::u16string>>> folders;
};

// The clashes of every folder of `snapshot`, which is only read.
NameClashes FindNameClashes(const DirectorySnapshot& snapshot);

// Removes from `snapshot` (as it was when `clashes` were found in it) every entry `clashes`
// names; a folder removed takes its records with it.
void SetAside(DirectorySnapshot& snapshot, const NameClashes& clashes);

// Both: finds the clashes of `snapshot`, removes what they name and returns them.
std::vector<NameClash> SetAsideNameClashes(DirectorySnapshot& snapshot);

}  // namespace tessaleaf
