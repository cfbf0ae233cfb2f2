#include "restore/state_tree.h"

#include <algorithm>

#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "platform/console_text.h"
#include "platform/platform.h"
#include "paths/text.h"
#include "restore/log_name_match.h"

namespace tessaleaf {
namespace {

constexpr char kReadErrorLead[] = "   READ ERROR : ";
constexpr char kSkippedLinkLead[] = "   SKIPPED LINK : ";
constexpr char kSkippedLinkTail[] = " : a link inside the store is not followed";

bool IsLink(const EntryInfo& entry) { return (entry.attributes & kAttributeReparsePoint) != 0; }

void ReportLink(const std::u16string& path, std::vector<std::string>& readErrors) {
  readErrors.push_back(kSkippedLinkLead + ToConsolePath(path) + kSkippedLinkTail);
}

// Whether the store entry at `path` (a mirror or a history folder) is reached through a link
// below `root`: its own entry or one of the folders between. Such a link is reported.
bool ReachedThroughLink(const std::u16string& root, const std::u16string& path,
                        std::vector<std::string>& readErrors) {
  if (!path.starts_with(root) || path.size() <= root.size() + 1) return false;
  std::size_t end = root.size();
  while (end < path.size()) {
    const std::size_t next = path.find(u'\\', end + 1);
    const std::u16string parent = path.substr(0, end);
    const std::u16string name = path.substr(end + 1, next == std::u16string::npos
                                                         ? std::u16string::npos
                                                         : next - end - 1);
    bool linked = false;
    CurrentPlatform().listFolder(parent, [&](EntryInfo&& entry) {
      if (entry.name == name && IsLink(entry)) linked = true;
    });
    if (linked) {
      ReportLink(JoinPath(parent, name), readErrors);
      return true;
    }
    if (next == std::u16string::npos) break;
    end = next;
  }
  return false;
}

// The forms a log may write a name in (see LoggedNameMatches), on every platform, with ASCII
// letters in lower case.
std::vector<std::string> FoldedLoggedForms(const std::u16string& name) {
  std::vector<std::string> forms = LoggedFormsOf(name);
  for (std::string& form : forms) {
    for (char& c : form) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return forms;
}

// Which store entries a state built for one entry takes in: on the entry's path, every entry
// of a folder whose name is the path's name there, as the store's volume compares names, or
// that a log may show alike (a log line that matches several names is read by how many it
// matches); below the entry, everything. Taking in more than needed is harmless: the whole
// tree takes in all.
class ScopeMatcher {
 public:
  explicit ScopeMatcher(const StateScope& scope) : scope_(scope) {
    for (const std::u16string& name : scope.path) forms_.push_back(FoldedLoggedForms(name));
  }

  // Whether an entry named `name` at depth `depth` (0: a child of the root) is taken in.
  bool takes(std::size_t depth, const std::u16string& name) const {
    if (depth >= scope_.path.size() || SameName(name, scope_.path[depth], scope_.names)) {
      return true;
    }
    for (const std::string& form : FoldedLoggedForms(name)) {
      for (const std::string& wanted : forms_[depth]) {
        if (form == wanted) return true;
      }
    }
    return false;
  }

 private:
  const StateScope& scope_;
  std::vector<std::vector<std::string>> forms_;
};

std::unique_ptr<StateNode> FileNode(const std::u16string& path, const EntryInfo& entry) {
  auto node = std::make_unique<StateNode>();
  node->source = path;
  node->lastWriteTime = entry.lastWriteTime;
  node->size = entry.size;
  return node;
}

std::unique_ptr<StateNode> FolderNode() {
  auto node = std::make_unique<StateNode>();
  node->isFolder = true;
  return node;
}

// Lists `folder` into `entries`; a failure becomes a line of `readErrors`. Nothing in the
// store is trusted: a link (or junction) is never followed, one line names it; the program's
// own temporary copies, left by a run cut off, are no data of the source's. Entries outside
// `scope` (the folder lying at `depth`) are left out unseen.
bool ListInto(const std::u16string& folder, std::vector<EntryInfo>& entries,
              std::vector<std::string>& readErrors, const ScopeMatcher& scope, std::size_t depth) {
  const ListingResult result = CurrentPlatform().listFolder(folder, [&](EntryInfo&& entry) {
    if (!scope.takes(depth, entry.name)) return;
    if (IsLink(entry)) {
      ReportLink(JoinPath(folder, entry.name), readErrors);
      return;
    }
    const bool isFolder = (entry.attributes & kAttributeDirectory) != 0;
    if (!isFolder && IsTemporaryCopyName(entry.name)) return;
    entries.push_back(std::move(entry));
  });
  if (result.status == ListingStatus::Complete) return true;
  const std::string reason =
      result.status == ListingStatus::Missing ? std::string("missing") : result.reason;
  readErrors.push_back(kReadErrorLead + ToConsolePath(folder) + " : " + reason);
  return false;
}

// Whether the relative path (components) is one of the paths or lies below one.
bool IsAtOrBelow(const std::vector<std::u16string>& path, const std::vector<RunEntryName>& paths) {
  for (const RunEntryName& above : paths) {
    if (above.isAtOrAbove(path)) return true;
  }
  return false;
}

// Puts the entries of the store folder `folder` over `node` (a folder): files replace what is
// there, folders are merged. Entries at or below a path of `skipped` are left out: their saved
// copy may be incomplete, and the run that saved them left them unchanged. So are entries
// outside `scope`, whose folders are never listed.
void MergeFolder(StateNode& node, const std::u16string& folder,
                 std::vector<std::u16string>& relative, const std::vector<RunEntryName>& skipped,
                 const ScopeMatcher& scope, std::vector<std::string>& readErrors) {
  std::vector<EntryInfo> entries;
  if (!ListInto(folder, entries, readErrors, scope, relative.size())) return;
  for (EntryInfo& entry : entries) {
    relative.push_back(entry.name);
    if (skipped.empty() || !IsAtOrBelow(relative, skipped)) {
      const std::u16string path = JoinPath(folder, entry.name);
      std::unique_ptr<StateNode>& child = node.children[entry.name];
      if ((entry.attributes & kAttributeDirectory) != 0) {
        if (!child || !child->isFolder) child = FolderNode();
        MergeFolder(*child, path, relative, skipped, scope, readErrors);
      } else {
        child = FileNode(path, entry);
      }
    }
    relative.pop_back();
  }
}

// Finds the children of a folder that one name of a run's account may stand for. An exact
// name is looked up. A logged text is looked up among the forms a log may write the folder's
// names in, made when the folder is first searched for one: matching every ADD line of a
// large run against a large folder would otherwise convert every name of the folder again for
// every line. Lives while the tree only loses entries (no node is made while it is in use).
class ChildIndex {
 public:
  using Child = decltype(StateNode::children)::iterator;

  // Calls `visit` with each child of `folder` that `name` (one name) may stand for.
  template <typename Visit>
  void forEachMatch(StateNode& folder, const RunEntryName& name, Visit&& visit) {
    if (const std::optional<std::u16string_view> exact = name.exact()) {
      if (const Child child = folder.children.find(*exact); child != folder.children.end()) {
        visit(child);
      }
      return;
    }
    for (const std::u16string& real : loggedNamesIn(folder, *name.logged())) {
      if (const Child child = folder.children.find(real); child != folder.children.end()) {
        visit(child);
      }
    }
  }

  // Told before the child named `name` of `folder` goes.
  void forget(const StateNode& folder, const std::u16string& name) {
    const auto entry = folders_.find(&folder);
    if (entry == folders_.end()) return;
    for (const std::string& form : LoggedFormsOf(name)) std::erase(entry->second[form], name);
  }

 private:
  const std::vector<std::u16string>& loggedNamesIn(const StateNode& folder,
                                                   std::string_view logged) {
    auto [entry, added] = folders_.try_emplace(&folder);
    if (added) {
      for (const auto& [name, child] : folder.children) {
        for (const std::string& form : LoggedFormsOf(name)) entry->second[form].push_back(name);
      }
    }
    const auto names = entry->second.find(std::string(logged));
    return names == entry->second.end() ? kNone : names->second;
  }

  inline static const std::vector<std::u16string> kNone;
  std::unordered_map<const StateNode*,
                     std::unordered_map<std::string, std::vector<std::u16string>>>
      folders_;
};

// A node a name of a run's account may stand for, with the folder that holds it.
struct Match {
  StateNode* holder;
  ChildIndex::Child child;
};

void FindMatches(StateNode& node, const std::vector<RunEntryName>& names, std::size_t depth,
                 ChildIndex& index, std::vector<Match>& matches) {
  index.forEachMatch(node, names[depth], [&](ChildIndex::Child child) {
    if (depth + 1 == names.size()) {
      matches.push_back({&node, child});
    } else if (child->second->isFolder) {
      FindMatches(*child->second, names, depth + 1, index, matches);
    }
  });
}

// Every node `path` may stand for; none for the source folder itself.
std::vector<Match> MatchesOf(StateNode& root, const RunEntryName& path, ChildIndex& index) {
  std::vector<Match> matches;
  const std::vector<RunEntryName> names = path.components();
  if (!names.empty()) FindMatches(root, names, 0, index, matches);
  return matches;
}

// Takes away what run `run` added. A logged name may stand for several real ones: when the
// run's account names as many entries with it as there are matches, each was added and all
// go; when fewer, which of them the run added cannot be told, and all stay, marked. An exact
// name matches one entry at most, which goes.
void RemoveAdditions(StateNode& root, const StoreRun& run) {
  std::vector<RunEntryName> added = run.actions->additions;
  std::sort(added.begin(), added.end());  // the entries of each name side by side
  ChildIndex index;
  for (auto first = added.begin(); first != added.end();) {
    const auto last = std::find_if(first, added.end(),
                                   [&](const RunEntryName& name) { return !(name == *first); });
    const std::size_t entries = static_cast<std::size_t>(last - first);
    const std::vector<Match> matches = MatchesOf(root, *first, index);
    if (matches.size() <= entries) {
      for (const Match& match : matches) {
        index.forget(*match.holder, match.child->first);
        match.holder->children.erase(match.child);
      }
    } else {
      for (const Match& match : matches) {
        StateNode& node = *match.child->second;
        node.doubt = "run " + run.name + " added " + std::to_string(entries) + " of the " +
                     std::to_string(matches.size()) + " entries its log shows as " + first->shown();
        node.restoreAnyway = true;
      }
    }
    first = last;
  }
}

std::vector<RunEntryName> SkippedPaths(const StoreRuns& store, std::size_t index) {
  std::vector<RunEntryName> skipped;
  const std::optional<std::size_t> writer = HistoryWriterOf(store, index);
  if (!writer || !store.runs[*writer].actions) return skipped;
  for (const FailedEntry& failed : store.runs[*writer].actions->failures) {
    if (failed.failure == EntryFailure::NotSaved) skipped.push_back(failed.entry);
  }
  return skipped;
}

std::string FailureText(EntryFailure failure, const std::string& run) {
  switch (failure) {
    case EntryFailure::CopyFailed:
      return "run " + run + " could not copy it";
    case EntryFailure::NotSaved:
      return "run " + run + " could not save its previous version and left it as it was";
    case EntryFailure::NotScanned:
      return "run " + run + " could not read it and left it as it was";
    case EntryFailure::NotRemoved:
      return "run " + run + " could not remove it";
  }
  return "";
}

// What the run itself could not do leaves its entries as they were before it (or half done):
// they are marked, or, when the state has no such entry, listed as missing.
void MarkFailures(StateAsOf& state, const StoreRun& run) {
  ChildIndex index;  // marking changes no entry: one index serves every failure
  for (const FailedEntry& failed : run.actions->failures) {
    const std::string reason = FailureText(failed.failure, run.name);
    if (failed.entry.namesSourceFolder()) {
      state.root->doubt = reason;
      continue;
    }
    const std::vector<Match> matches = MatchesOf(*state.root, failed.entry, index);
    if (matches.empty()) state.missing.push_back({failed.entry, reason});
    for (const Match& match : matches) {
      StateNode& node = *match.child->second;
      node.doubt = reason;
      node.restoreAnyway = false;
    }
  }
}

}  // namespace

std::unique_ptr<StateNode> LoadStoreFolder(const std::u16string& folder,
                                           std::vector<std::string>& readErrors,
                                           const StateScope& scope) {
  auto root = FolderNode();
  std::vector<std::u16string> relative;
  MergeFolder(*root, folder, relative, {}, ScopeMatcher(scope), readErrors);
  return root;
}

StateAsOf BuildStateAsOf(const StoreRuns& store, std::size_t index, const StateScope& scope) {
  StateAsOf state;
  const ScopeMatcher matcher(scope);
  state.root = ReachedThroughLink(store.root, store.mirrorPath(), state.readErrors)
                   ? FolderNode()
                   : LoadStoreFolder(store.mirrorPath(), state.readErrors, scope);
  // Back from the mirror, run by run. At each run T, history\T (what the run after T replaced
  // or removed, as it was as of T) goes in first, then what run T itself added comes out: a
  // file that run T turned into a folder loses the folder at T and comes back from the
  // history folder of the run before.
  for (std::size_t i = *store.mirror + 1; i-- > index;) {
    const StoreRun& run = store.runs[i];
    if (run.hasHistory && i < *store.mirror &&
        !ReachedThroughLink(store.root, store.historyPath(i), state.readErrors)) {
      std::vector<std::u16string> relative;
      MergeFolder(*state.root, store.historyPath(i), relative, SkippedPaths(store, i), matcher,
                  state.readErrors);
    }
    if (i > index && run.actions && !run.actions->dryRun) RemoveAdditions(*state.root, run);
  }
  if (store.runs[index].actions) MarkFailures(state, store.runs[index]);
  return state;
}

const StateNode* FindNode(const StateNode& root, const std::vector<std::u16string>& components) {
  const StateNode* node = &root;
  for (const std::u16string& name : components) {
    if (!node->isFolder) return nullptr;
    const auto child = node->children.find(name);
    if (child == node->children.end()) return nullptr;
    node = child->second.get();
  }
  return node;
}

std::vector<std::u16string> SpellingInTree(const StateNode& root,
                                           std::vector<std::u16string> components,
                                           NameCase names) {
  const StateNode* node = &root;
  for (std::u16string& name : components) {
    if (!node->isFolder) break;
    auto child = node->children.find(name);
    if (child == node->children.end()) {
      child = std::find_if(node->children.begin(), node->children.end(),
                           [&](const auto& entry) { return SameName(entry.first, name, names); });
    }
    if (child == node->children.end()) break;
    name = child->first;
    node = child->second.get();
  }
  return components;
}

}  // namespace tessaleaf
