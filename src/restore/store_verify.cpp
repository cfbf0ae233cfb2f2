#include "restore/store_verify.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "paths/text.h"
#include "platform/platform.h"
#include "restore/log_name_match.h"
#include "restore/state_tree.h"
#include "store/backup_store.h"
#include "store/run_record.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

constexpr char kDamagedLead[] = "   DAMAGED : ";
constexpr char kMissingLead[] = "   MISSING : ";
constexpr char kUnreadableLead[] = "   UNREADABLE : ";
constexpr char kUncheckedLead[] = "   UNCHECKED : ";

// What a record says a file held, and which run wrote it so.
struct Vouch {
  ContentHash hash;
  std::uint64_t size = 0;
  std::optional<std::size_t> writer;  // the run that wrote it into the mirror, when known
};

// A file of the state and where it lies.
struct Expected {
  std::optional<Vouch> vouch;
  std::optional<std::size_t> savedBy;  // the run that saved it into history; nothing: mirror
  bool placeUnknown = false;           // a run without a record came after the state
};

using PathMap = std::map<std::u16string, Expected>;

// `path` itself and every key below it (`path` + "\..."), as a range of `map`.
template <typename Map, typename Visit>
void ForAtOrBelow(Map& map, const std::u16string& path, Visit&& visit) {
  if (auto exact = map.find(path); exact != map.end()) visit(*exact);
  const auto first = map.lower_bound(path + u"\\");
  const auto last = map.lower_bound(path + u"]");  // the unit after the backslash
  for (auto it = first; it != last; ++it) visit(*it);
}

void EraseAtOrBelow(PathMap& map, const std::u16string& path) {
  map.erase(path);
  map.erase(map.lower_bound(path + u"\\"), map.lower_bound(path + u"]"));
}

// Whether an action changed (or may have changed) the mirror at its path.
bool ChangedMirror(const RecordedAction& action) {
  if (action.kind == RecordedKind::Save) return false;
  return !action.end || (*action.end != RecordedEnd::HeldBack && *action.end != RecordedEnd::Skipped);
}

bool IsAtOrBelow(const std::u16string& path, const std::vector<std::u16string>& entry) {
  if (entry.empty()) return true;
  const std::vector<std::u16string> components = ExactPathComponents(path);
  return components.size() >= entry.size() &&
         std::equal(entry.begin(), entry.end(), components.begin());
}

class Verification {
 public:
  Verification(const StoreRuns& store, std::size_t index, const std::vector<std::u16string>& entry,
               ConsoleOut& out, const VerifyProgress& progress)
      : store_(store), index_(index), entry_(entry), out_(out), progress_(progress) {}

  VerifyCounts run() {
    readRecords();
    buildExpected();
    placeLaterChanges();
    checkExpected();
    reportUnvouched();
    for (const std::size_t run : affected_) counts_.affectedRuns.push_back(store_.runs[run].name);
    return counts_;
  }

 private:
  // The records of the runs up to the mirror, by run; unreadable ones are left out.
  void readRecords() {
    records_.resize(store_.runs.size());
    for (const DatedPath& found :
         ListDatedEntries(RunRecordsFolder(store_.root), RunRecordPattern())) {
      for (std::size_t i = 0; i < store_.runs.size(); ++i) {
        if (store_.runs[i].timestamp.toUtcTicks() != store_.runOf(found.timestamp).toUtcTicks()) {
          continue;
        }
        try {
          records_[i] = ParseRunRecord(CurrentPlatform().readFile(found.path()));
        } catch (const FileSystemError&) {
        }
      }
    }
  }

  // Whether a run moved the mirror on (and may have changed it): not a dry run, and not one
  // stopped before it opened the store.
  bool changesStore(std::size_t run) const {
    const StoreRun& found = store_.runs[run];
    return !IsDryRun(found) && (!found.log || found.log->reachedScan);
  }

  // The mirror as of the chosen run, by the records of the runs up to it.
  void buildExpected() {
    for (std::size_t i = 0; i <= index_; ++i) {
      if (!changesStore(i)) continue;
      if (!records_[i]) {
        // What it changed is not known exactly: nothing before it is vouched for.
        expected_.clear();
        continue;
      }
      for (const RecordedAction& action : records_[i]->actions) {
        if (!ChangedMirror(action)) continue;
        EraseAtOrBelow(expected_, action.relativePath);
        for (const RecordedHash& hashed : action.hashes) {
          expected_[hashed.relativePath].vouch = Vouch{hashed.hash, hashed.size, i};
        }
      }
    }
    if (entry_.empty()) return;
    std::erase_if(expected_, [&](const auto& item) { return !IsAtOrBelow(item.first, entry_); });
  }

  // The run whose history folder a run saves into: the newest run before it that changed the
  // store (whose mirror it took over).
  std::optional<std::size_t> savedInto(std::size_t run) const {
    for (std::size_t i = run; i-- > 0;) {
      if (changesStore(i)) return i;
    }
    return std::nullopt;
  }

  // Each file of the state that a later run replaced or removed lies in the history folder
  // that run saved into.
  void placeLaterChanges() {
    const std::size_t mirror = *store_.mirror;
    for (std::size_t j = index_ + 1; j <= mirror; ++j) {
      if (!changesStore(j)) continue;
      if (!records_[j]) {
        for (auto& [path, expected] : expected_) {
          if (!expected.savedBy) expected.placeUnknown = true;
        }
        continue;
      }
      const std::optional<std::size_t> into = savedInto(j);
      std::map<std::u16string, const RecordedHash*> saves;
      for (const RecordedAction& action : records_[j]->actions) {
        if (action.kind != RecordedKind::Save) continue;
        for (const RecordedHash& hashed : action.hashes) saves[hashed.relativePath] = &hashed;
      }
      for (const RecordedAction& action : records_[j]->actions) {
        if (!ChangedMirror(action)) continue;
        ForAtOrBelow(expected_, action.relativePath, [&](auto& item) {
          Expected& expected = item.second;
          if (expected.savedBy || expected.placeUnknown || !into) return;
          expected.savedBy = *into;
          // A version saved by a copy has its own hash; it vouches when no mirror write did.
          if (const auto saved = saves.find(item.first); !expected.vouch && saved != saves.end()) {
            expected.vouch = Vouch{saved->second->hash, saved->second->size, std::nullopt};
          }
        });
      }
    }
  }

  // The place of a file of the state, relative to the store's root.
  std::u16string placeOf(const std::u16string& path, const Expected& expected) const {
    const std::u16string top =
        expected.savedBy ? u"history\\" + AsciiToUtf16(store_.runs[*expected.savedBy].name)
                         : AsciiToUtf16("latest_" + store_.mirrorName);
    return top + path;
  }

  // The runs whose state holds a file that was damaged where it lies.
  void noteAffected(const Expected& expected) {
    const std::size_t last = expected.savedBy ? *expected.savedBy : *store_.mirror;
    const std::size_t first = expected.vouch && expected.vouch->writer ? *expected.vouch->writer
                                                                        : std::min(index_, last);
    for (std::size_t i = first; i <= last; ++i) {
      if (changesStore(i)) affected_.insert(i);
    }
  }

  void checkExpected() {
    Platform& platform = CurrentPlatform();
    for (const auto& [path, expected] : expected_) {
      if (!expected.vouch || expected.placeUnknown) continue;
      const std::u16string place = placeOf(path, expected);
      const std::u16string full = JoinPath(store_.root, place);
      const std::string shown = ToConsoleText(place);
      const std::string writer =
          expected.vouch->writer ? "run " + store_.runs[*expected.vouch->writer].name
                                 : std::string("its save");
      Platform::HashedFile read;
      try {
        read = platform.hashFile(full, [&](std::uint64_t bytes) {
          progressBytes_ += bytes;
          if (progress_) progress_(counts_.checked, progressBytes_);
        });
      } catch (const FileSystemError& error) {
        const std::optional<std::uint32_t> attributes = platform.attributesOf(full);
        if (!attributes) {
          out_.line(kMissingLead + shown + " : written by " + writer + ", gone from the store");
        } else {
          out_.line(kUnreadableLead + shown + " : " + error.reason());
        }
        ++counts_.missing;
        noteAffected(expected);
        continue;
      }
      ++counts_.checked;
      counts_.bytes += read.size;
      if (progress_) progress_(counts_.checked, progressBytes_);
      if (read.size != expected.vouch->size || !(read.hash == expected.vouch->hash)) {
        out_.line(kDamagedLead + shown + " : its content is not what " + writer + " wrote (" +
                  std::to_string(read.size) + " bytes, " + std::to_string(expected.vouch->size) +
                  " written)");
        ++counts_.damaged;
        noteAffected(expected);
      }
    }
  }

  // The files of the state as the store's folders show it that no record vouched for.
  void reportUnvouched() {
    StateAsOf state = BuildStateAsOf(store_, index_);
    for (const std::string& line : state.readErrors) {
      out_.line(line);
      ++counts_.missing;
    }
    std::u16string path;
    walk(*state.root, path);
  }

  void walk(const StateNode& node, std::u16string& path) {
    for (const auto& [name, child] : node.children) {
      const std::size_t length = path.size();
      path += u'\\';
      path += name;
      if (child->isFolder) {
        walk(*child, path);
      } else if (!isVouched(path) && IsAtOrBelow(path, entry_)) {
        const std::u16string& source = child->source;
        const std::u16string place = source.size() > store_.root.size() + 1
                                         ? source.substr(store_.root.size() + 1)
                                         : source;
        out_.line(kUncheckedLead + ToConsoleText(place) + " : no run record vouches for its content");
        ++counts_.unchecked;
      }
      path.resize(length);
    }
  }

  bool isVouched(const std::u16string& path) const {
    const auto found = expected_.find(path);
    return found != expected_.end() && found->second.vouch && !found->second.placeUnknown;
  }

  const StoreRuns& store_;
  std::size_t index_;
  const std::vector<std::u16string>& entry_;
  ConsoleOut& out_;
  const VerifyProgress& progress_;
  std::vector<std::optional<RunRecord>> records_;
  PathMap expected_;
  std::set<std::size_t> affected_;
  std::uint64_t progressBytes_ = 0;
  VerifyCounts counts_;
};

}  // namespace

VerifyCounts VerifyStateAsOf(const StoreRuns& store, std::size_t index,
                             const std::vector<std::u16string>& entry, ConsoleOut& out,
                             const VerifyProgress& progress) {
  return Verification(store, index, entry, out, progress).run();
}

}  // namespace tessaleaf
