#include "restore/state_tree.h"

#include <algorithm>

#include <stdexcept>
#include <unordered_map>
#include <utility>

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
  std::vector<std::string> forms{ToConsoleText(name, ConsoleEncoding::Windows1252),
                                 ToConsoleText(name, ConsoleEncoding::Utf8)};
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
bool IsAtOrBelow(const std::vector<std::u16string>& path, const std::vector<AccountPath>& paths) {
  for (const AccountPath& above : paths) {
    if (above.isAtOrAbove(path)) return true;
  }
  return false;
}

// Puts the entries of the store folder `folder` over `node` (a folder): files replace what is
// there, folders are merged. Entries at or below a path of `skipped` are left out: their saved
// copy may be incomplete, and the run that saved them left them unchanged. So are entries
// outside `scope`, whose folders are never listed.
void MergeFolder(StateNode& node, const std::u16string& folder,
                 std::vector<std::u16string>& relative,
                 const std::vector<AccountPath>& skipped, const ScopeMatcher& scope,
                 std::vector<std::string>& readErrors) {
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

// The children of each folder by the forms a log may write their names in, built when the
// folder is first searched: matching every ADD line of a large run against a large folder
// would otherwise convert every name of the folder again for every line. Lives while the
// tree only loses entries (no node is made while it is in use).
class LoggedNameIndex {
 public:
  const std::vector<std::u16string>& namesFor(const StateNode& folder, std::string_view logged) {
    auto [entry, added] = folders_.try_emplace(&folder);
    if (added) {
      for (const auto& [name, child] : folder.children) {
        for (const std::string& form : FormsOf(name)) entry->second[form].push_back(name);
      }
    }
    const auto names = entry->second.find(std::string(logged));
    return names == entry->second.end() ? kNone : names->second;
  }

  void forget(const StateNode& folder, const std::u16string& name) {
    const auto entry = folders_.find(&folder);
    if (entry == folders_.end()) return;
    for (const std::string& form : FormsOf(name)) {
      std::vector<std::u16string>& names = entry->second[form];
      std::erase(names, name);
    }
  }

 private:
  static std::vector<std::string> FormsOf(const std::u16string& name) {
    // The forms LoggedNameMatches accepts, on every platform.
    std::vector<std::string> forms{ToConsoleText(name, ConsoleEncoding::Windows1252)};
    std::string utf8 = ToConsoleText(name, ConsoleEncoding::Utf8);
    if (utf8 != forms.front()) forms.push_back(std::move(utf8));
    return forms;
  }

  inline static const std::vector<std::u16string> kNone;
  std::unordered_map<const StateNode*,
                     std::unordered_map<std::string, std::vector<std::u16string>>>
      folders_;
};

// Every node whose path matches the logged components, with its holder and name.
struct Match {
  StateNode* holder;
  std::u16string name;
};

void FindMatches(StateNode& node, const std::vector<std::string_view>& components,
                 std::size_t depth, LoggedNameIndex& index, std::vector<Match>& matches) {
  for (const std::u16string& name : index.namesFor(node, components[depth])) {
    const auto child = node.children.find(name);
    if (child == node.children.end()) continue;
    if (depth + 1 == components.size()) {
      matches.push_back({&node, name});
    } else if (child->second->isFolder) {
      FindMatches(*child->second, components, depth + 1, index, matches);
    }
  }
}

std::vector<Match> MatchesOf(StateNode& root, std::string_view loggedPath,
                             LoggedNameIndex& index) {
  std::vector<Match> matches;
  const std::vector<std::string_view> components = LoggedPathComponents(loggedPath);
  if (!components.empty()) FindMatches(root, components, 0, index, matches);
  return matches;
}

// Takes away what run `run` added. A logged name may stand for several real ones: when the
// run's log has as many ADD lines of that text as there are matches, each was added and all
// go; when it has fewer, which of them the run added cannot be told, and all stay, marked.
void RemoveAdditions(StateNode& root, const StoreRun& run) {
  std::map<std::string_view, std::size_t> linesOfText;
  for (const std::string& path : run.log->additions) ++linesOfText[path];
  LoggedNameIndex index;
  for (const auto& [path, lines] : linesOfText) {
    std::vector<Match> matches = MatchesOf(root, path, index);
    if (matches.size() <= lines) {
      for (Match& match : matches) {
        index.forget(*match.holder, match.name);
        match.holder->children.erase(match.name);
      }
      continue;
    }
    for (Match& match : matches) {
      StateNode& node = *match.holder->children[match.name];
      node.doubt = "run " + run.name + " added " + std::to_string(lines) + " of the " +
                   std::to_string(matches.size()) + " entries its log shows as " +
                   std::string(path);
      node.restoreAnyway = true;
    }
  }
}

std::vector<AccountPath> SkippedPaths(const StoreRuns& store, std::size_t index) {
  std::vector<AccountPath> skipped;
  const std::optional<std::size_t> writer = HistoryWriterOf(store, index);
  if (!writer || !store.runs[*writer].log) return skipped;
  for (const FailedEntry& failed : store.runs[*writer].log->failures) {
    if (failed.failure == EntryFailure::NotSaved) skipped.emplace_back(failed.path, failed.exact);
  }
  return skipped;
}

// The node at an exact path, with its holder; nothing when the state has none.
std::optional<Match> ExactMatch(StateNode& root, const std::u16string& path) {
  const std::vector<std::u16string> components = ExactPathComponents(path);
  if (components.empty()) return std::nullopt;
  StateNode* holder = &root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const auto child = holder->children.find(components[i]);
    if (child == holder->children.end() || !child->second->isFolder) return std::nullopt;
    holder = child->second.get();
  }
  if (!holder->children.contains(components.back())) return std::nullopt;
  return Match{holder, components.back()};
}

// Takes away what a run with a record added: the record names each entry exactly.
void RemoveExactAdditions(StateNode& root, const RunLog& log) {
  for (const std::u16string& path : log.exactAdditions) {
    if (const std::optional<Match> match = ExactMatch(root, path)) {
      match->holder->children.erase(match->name);
    }
  }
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
  for (const FailedEntry& failed : run.log->failures) {
    const std::string reason = FailureText(failed.failure, run.name);
    if (failed.exact) {
      if (ExactPathComponents(*failed.exact).empty()) {
        state.root->doubt = reason;
        continue;
      }
      const std::optional<Match> match = ExactMatch(*state.root, *failed.exact);
      if (!match) {
        state.missing.push_back({failed.path, reason, failed.exact});
        continue;
      }
      StateNode& node = *match->holder->children[match->name];
      node.doubt = reason;
      node.restoreAnyway = false;
      continue;
    }
    LoggedNameIndex index;
    std::vector<Match> matches = MatchesOf(*state.root, failed.path, index);
    if (LoggedPathComponents(failed.path).empty()) {
      state.root->doubt = reason;
      continue;
    }
    if (matches.empty()) state.missing.push_back({failed.path, reason, std::nullopt});
    for (Match& match : matches) {
      StateNode& node = *match.holder->children[match.name];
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
    if (i > index && run.log && !run.log->dryRun) {
      if (run.log->exactNames) {
        RemoveExactAdditions(*state.root, *run.log);
      } else {
        RemoveAdditions(*state.root, run);
      }
    }
  }
  if (store.runs[index].log) MarkFailures(state, store.runs[index]);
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
