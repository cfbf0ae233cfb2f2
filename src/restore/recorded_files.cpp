#include "restore/recorded_files.h"

#include <algorithm>

#include "paths/text.h"
#include "platform/platform.h"
#include "restore/log_name_match.h"

namespace tessaleaf {
namespace {

// `path` itself and every key below it (`path` + "\..."), as a range of `map`.
template <typename Map, typename Visit>
void ForAtOrBelow(Map& map, const std::u16string& path, Visit&& visit) {
  if (auto exact = map.find(path); exact != map.end()) visit(*exact);
  const auto first = map.lower_bound(path + u"\\");
  const auto last = map.lower_bound(path + u"]");  // the unit after the backslash
  for (auto it = first; it != last; ++it) visit(*it);
}

template <typename Map>
void EraseAtOrBelow(Map& map, const std::u16string& path) {
  map.erase(path);
  map.erase(map.lower_bound(path + u"\\"), map.lower_bound(path + u"]"));
}

// Whether an action changed (or may have changed) the mirror at its path.
bool ChangedMirror(const RecordedAction& action) {
  if (action.kind == RecordedKind::Save) return false;
  return !action.end ||
         (*action.end != RecordedEnd::HeldBack && *action.end != RecordedEnd::Skipped);
}

// Whether `path` is `above` or lies below it (both relative paths; an empty `above` holds all).
bool IsPathAtOrBelow(const std::u16string& path, const std::u16string& above) {
  return path.starts_with(above) && (path.size() == above.size() || path[above.size()] == u'\\');
}

}  // namespace

bool PathIsAtOrBelow(const std::u16string& path, const std::vector<std::u16string>& entry) {
  std::u16string above;
  for (const std::u16string& name : entry) above += u'\\' + name;
  return IsPathAtOrBelow(path, above);
}

RecordedFiles::RecordedFiles(const StoreRuns& store, std::size_t index,
                             const std::vector<std::u16string>& entry)
    : store_(store), index_(index) {
  for (const std::u16string& name : entry) entryPath_ += u'\\' + name;
  buildExpected();
  placeLaterChanges();
}

void RecordedFiles::forAtOrBelow(
    const std::u16string& path,
    const std::function<void(const std::u16string&, const RecordedFile&)>& visit) const {
  ForAtOrBelow(files_, path, [&](const auto& item) { visit(item.first, item.second); });
}

const RecordedFile* RecordedFiles::find(const std::u16string& path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

// Whether a run moved the mirror on (and may have changed it): not a dry run, and not one
// stopped before it opened the store.
bool RecordedFiles::changesStore(std::size_t run) const {
  const StoreRun& found = store_.runs[run];
  return !IsDryRun(found) && (!found.log || found.log->reachedScan);
}

// The mirror as of the chosen run, by the records of the runs up to it.
void RecordedFiles::buildExpected() {
  for (std::size_t i = 0; i <= index_; ++i) {
    if (!changesStore(i)) continue;
    if (!store_.runs[i].record) {
      // What it changed is not known exactly: nothing before it is vouched for.
      files_.clear();
      continue;
    }
    for (const RecordedAction& action : store_.runs[i].record->actions) {
      if (!ChangedMirror(action)) continue;
      EraseAtOrBelow(files_, action.relativePath);
      for (const RecordedHash& hashed : action.hashes) {
        if (!IsPathAtOrBelow(hashed.relativePath, entryPath_)) continue;
        files_[hashed.relativePath].vouch = FileVouch{hashed.hash, hashed.size, i};
      }
    }
  }
}

// The run whose history folder a run saves into: the newest run before it that changed the
// store (whose mirror it took over).
std::optional<std::size_t> RecordedFiles::savedInto(std::size_t run) const {
  for (std::size_t i = run; i-- > 0;) {
    if (changesStore(i)) return i;
  }
  return std::nullopt;
}

// Each file of the state that a later run replaced or removed lies in the history folder
// that run saved into.
void RecordedFiles::placeLaterChanges() {
  const std::size_t mirror = *store_.mirror;
  for (std::size_t j = index_ + 1; j <= mirror; ++j) {
    if (!changesStore(j)) continue;
    if (!store_.runs[j].record) {
      for (auto& [path, file] : files_) {
        if (!file.savedBy) file.placeUnknown = true;
      }
      continue;
    }
    const std::optional<std::size_t> into = savedInto(j);
    std::map<std::u16string, const RecordedHash*> saves;
    for (const RecordedAction& action : store_.runs[j].record->actions) {
      if (action.kind != RecordedKind::Save) continue;
      for (const RecordedHash& hashed : action.hashes) saves[hashed.relativePath] = &hashed;
    }
    for (const RecordedAction& action : store_.runs[j].record->actions) {
      if (!ChangedMirror(action)) continue;
      ForAtOrBelow(files_, action.relativePath, [&](auto& item) {
        RecordedFile& file = item.second;
        if (file.savedBy || file.placeUnknown || !into) return;
        file.savedBy = *into;
        // A version saved by a copy has its own hash; it vouches when no mirror write did.
        if (const auto saved = saves.find(item.first); !file.vouch && saved != saves.end()) {
          file.vouch = FileVouch{saved->second->hash, saved->second->size, std::nullopt};
        }
      });
    }
  }
}

std::u16string RecordedFiles::placeOf(const std::u16string& path, const RecordedFile& file) const {
  const std::u16string top =
      file.savedBy ? u"history\\" + AsciiToUtf16(store_.runs[*file.savedBy].name)
                   : AsciiToUtf16("latest_" + store_.runs[*store_.mirror].name);
  return top + path;
}

std::u16string RecordedFiles::fullPathOf(const std::u16string& path,
                                         const RecordedFile& file) const {
  return (file.savedBy ? store_.historyPath(*file.savedBy) : store_.mirrorPath()) + path;
}

std::string RecordedFiles::writerOf(const RecordedFile& file) const {
  return file.vouch && file.vouch->writer ? "run " + store_.runs[*file.vouch->writer].name
                                          : std::string("its save");
}

std::set<std::size_t> RecordedFiles::runsHolding(const RecordedFile& file) const {
  const std::size_t last = file.savedBy ? *file.savedBy : *store_.mirror;
  const std::size_t first =
      file.vouch && file.vouch->writer ? *file.vouch->writer : std::min(index_, last);
  std::set<std::size_t> runs;
  for (std::size_t i = first; i <= last; ++i) {
    if (changesStore(i)) runs.insert(i);
  }
  return runs;
}

}  // namespace tessaleaf
