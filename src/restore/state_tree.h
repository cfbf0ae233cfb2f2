// The source tree as of one run, worked out from the store: where each entry's data lies in
// the store, and what is known to be doubtful about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "paths/name_case.h"
#include "platform/ticks.h"
#include "restore/store_runs.h"

namespace tessaleaf {

struct StateNode {
  bool isFolder = false;
  std::u16string source;  // the file's data in the store (files only)
  FileTime lastWriteTime;
  std::uint64_t size = 0;
  // Why this entry (with everything below it) may not be as the source held it; empty when
  // nothing is known against it.
  std::string doubt;
  bool restoreAnyway = false;  // the doubt is no reason to leave the entry out
  // Folders only; found by a view of a name too.
  std::map<std::u16string, std::unique_ptr<StateNode>, std::less<>> children;
};

// Something the store cannot tell for an entry that has no node in the state.
struct MissingEntry {
  RunEntryName entry;  // as the run's account names it
  std::string reason;
};

// Its missing entries' names are views of the runs' accounts: it lives no longer than the
// StoreRuns it was built from.
struct StateAsOf {
  std::unique_ptr<StateNode> root;  // a folder: the source folder itself
  std::vector<MissingEntry> missing;
  std::vector<std::string> readErrors;  // store folders that could not be listed, as lines
};

// The part of the state a restore needs: the entries on `path` (components, each matched as
// `names` says, so every spelling the store holds is kept) and everything below it. An empty
// path is the whole tree. The store's folders off the path are never read.
struct StateScope {
  std::vector<std::u16string> path;
  NameCase names = NameCase::Sensitive;
};

// The state as of run `index`, which CanRestoreAsOf must allow: the mirror, then, going back
// run by run to `index`, each later run undone: what it added removed (as its account names
// it), what it replaced or removed put back from the history folder it saved it into.
// Only what lies within `scope` is read and built; read errors and links outside it are not
// reported, and the root's children are only those on the path.
StateAsOf BuildStateAsOf(const StoreRuns& store, std::size_t index, const StateScope& scope = {});

// The node at the relative path (components of exact names); null when there is none.
const StateNode* FindNode(const StateNode& root, const std::vector<std::u16string>& components);

// `components` as the tree below `root` spells them, each matched as `names` says; a
// component with no match (and all after it) stays as given.
std::vector<std::u16string> SpellingInTree(const StateNode& root,
                                           std::vector<std::u16string> components,
                                           NameCase names);

// The entries of a store folder as a tree whose files point at their data in the store.
// Folders that cannot be listed are reported in `readErrors` and left out; only what lies
// within `scope` is read.
std::unique_ptr<StateNode> LoadStoreFolder(const std::u16string& folder,
                                           std::vector<std::string>& readErrors,
                                           const StateScope& scope = {});

}  // namespace tessaleaf
