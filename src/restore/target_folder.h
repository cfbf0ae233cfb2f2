// What already stands in the folder a restore writes into, where the restore puts its entries.
//
// A restore goes into an existing folder as long as nothing there is overwritten: it adds its
// files and fills the folders that are there already. A file (or a link to one) standing where
// the restore puts a file is overwritten only when the user says so; a link is replaced, never
// followed. An entry of another kind in the way (a file where a folder goes, a folder where a
// file goes, a link where a folder goes) is never removed nor written through.
#pragma once

#include <string>
#include <vector>

#include "paths/name_case.h"
#include "restore/state_tree.h"

namespace tessaleaf {

struct TargetClashes {
  // Paths relative to the target folder (with `\`), as the target's listing spells them, in
  // their order.
  std::vector<std::u16string> overwritten;  // files the restore would replace
  struct InTheWay {
    std::u16string path;
    std::string what;  // "a file, where the restore puts a folder", ...
  };
  std::vector<InTheWay> inTheWay;
  // A folder of the target that could not be listed, and why; nothing else is known then.
  std::u16string unreadable;
  std::string unreadableReason;
};

// What stands in `target` (an existing folder, or a missing one, which holds nothing) where
// the restore of `node` puts its entries: its children when `name` is empty (the source
// folder itself fills the target), else `node` itself as `target\name`. Names match as
// `names` says (the target volume's letter case). Entries the restore leaves out (doubtful
// ones) are not looked at. Only folders the state and the target share are listed.
TargetClashes FindTargetClashes(const StateNode& node, const std::u16string& name,
                                const std::u16string& target, NameCase names);

}  // namespace tessaleaf
