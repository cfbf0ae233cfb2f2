#include "restore/recorded_files.h"

#include <algorithm>

#include "paths/path_map.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "restore/log_name_match.h"
#include "store/carried_hashes.h"
#include "store/layout.h"

namespace tessaleaf {
namespace {

// Whether `path` is `above` or lies below it (both relative paths; an empty `above` holds all).
bool IsPathAtOrBelow(std::u16string_view path, const std::u16string& above) {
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
    : store_(store), index_(index), mirrorPath_(store.mirrorPath()) {
  for (std::size_t run = 0; run < store.runs.size(); ++run) {
    historyPaths_.push_back(store.historyPath(run));
  }
  for (const std::u16string& name : entry) entryPath_ += u'\\' + name;
  seedCarriedHashes();
  buildExpected();
  placeLaterChanges();
  placeCutOffSaves();
}

// The mirror as the runs whose records retention removed left it, from the hashes carried
// forward for them: the replay of the records starts after those runs. A state as of one of
// them starts from nothing. A carried file that is damaged or unreadable is not used.
void RecordedFiles::seedCarriedHashes() {
  FoundCarriedHashes carried = ReadCarriedHashes(store_.root);
  carried_ = std::move(carried.hashes);
  switch (carried.state) {
    case FoundCarriedHashes::State::Absent:
      return;
    case FoundCarriedHashes::State::Unreadable:
    case FoundCarriedHashes::State::Damaged:
      carriedProblem_ = CarriedProblem{carried.state == FoundCarriedHashes::State::Damaged,
                                       std::move(carried.problem)};
      return;
    case FoundCarriedHashes::State::Read:
      break;
  }
  if (!carried_.asOf) return;
  const std::int64_t asOf = carried_.asOf->toUtcTicks();
  if (store_.runs[index_].timestamp.toUtcTicks() <= asOf) return;
  while (store_.runs[replayFrom_].timestamp.toUtcTicks() <= asOf) ++replayFrom_;
  for (auto& [path, file] : carried_.files) {
    if (!IsPathAtOrBelow(path, entryPath_)) continue;
    const std::optional<std::size_t> writer = runNamed(file.writer);
    files_[path].vouch =
        FileVouch{file.hash, file.size, writer, writer ? std::string() : std::move(file.writer)};
  }
}

// The run of the store named `name`, when the store still knows it.
std::optional<std::size_t> RecordedFiles::runNamed(const std::string& name) const {
  const std::optional<Timestamp> stamp = Timestamp::parse(name);
  for (std::size_t i = 0; stamp && i < store_.runs.size(); ++i) {
    if (store_.runs[i].timestamp.toUtcTicks() == stamp->toUtcTicks()) return i;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedFiles::carriedProblemLine() const {
  if (!carriedProblem_) return std::nullopt;
  const std::string shown =
      ToConsoleText(CarriedHashesPath(store_.root).substr(store_.root.size() + 1));
  if (!carriedProblem_->damaged)
    return "   UNREADABLE : " + shown + " : " + carriedProblem_->reason;
  return "   DAMAGED : " + shown + " : " + carriedProblem_->reason +
         " : the hashes it carries are not used";
}

void RecordedFiles::forAtOrBelow(
    const std::u16string& path,
    const std::function<void(std::u16string_view, const RecordedFile&)>& visit) const {
  ForAtOrBelow(files_, path, [&](const auto& item) { visit(item.first, item.second); });
}

const RecordedFile* RecordedFiles::find(std::u16string_view path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

bool RecordedFiles::changesStore(std::size_t run) const { return MovedMirrorOn(store_.runs[run]); }

// A run without a record may have changed anything in the store once it got to its scan
// (every build scans before it touches an entry); one stopped before, at most the mirror's
// name.
bool RecordedFiles::changesUnknown(std::size_t run) const {
  const StoreRun& found = store_.runs[run];
  return !trustedRecord(run) && (!found.actions || found.actions->reachedScan);
}

// A damaged record vouches for nothing: what follows the damage is not known.
const RunRecord* RecordedFiles::trustedRecord(std::size_t run) const {
  const StoreRun& found = store_.runs[run];
  return found.recordDamage.empty() ? found.record.get() : nullptr;
}

// The mirror as of the chosen run, by the records of the runs up to it.
void RecordedFiles::buildExpected() {
  // Where links were made, the whole mirror is followed, since a linked file takes the vouch of
  // its version; what lies outside the entry is let go of at the end.
  const std::u16string scope = linksUpToState() ? std::u16string() : entryPath_;
  // What a save or removal cut off took out of the vouched mirror although it may have left it
  // there: a later run that finds it in the mirror saves it as it was and may link to it.
  Files leftByCutOffRemovals;
  for (std::size_t i = replayFrom_; i <= index_; ++i) {
    if (!changesStore(i)) continue;
    if (!trustedRecord(i)) {
      // What it changed is not known exactly: nothing before it is vouched for.
      if (changesUnknown(i)) {
        files_.clear();
        leftByCutOffRemovals.clear();
      }
      continue;
    }
    auto linked = LinkedVersionsIn(*trustedRecord(i), files_);
    linked.merge(LinkedVersionsIn(*trustedRecord(i), leftByCutOffRemovals));
    for (const RecordedAction& action : trustedRecord(i)->actions) {
      // A save cut off most likely moved its entry out: were it still in the mirror, the next
      // run would have saved it again, or found it equal to the source (then it is left
      // unvouched, never missing).
      const MirrorEffect effect = EffectOnMirror(action);
      if (effect == MirrorEffect::Unchanged) continue;
      if (effect == MirrorEffect::MaybeChanged &&
          (action.kind == RecordedKind::Save || action.kind == RecordedKind::Delete)) {
        ForAtOrBelow(files_, action.relativePath, [&](const auto& item) {
          leftByCutOffRemovals.insert_or_assign(item.first, item.second);
        });
      } else {
        EraseAtOrBelow(leftByCutOffRemovals, action.relativePath);
      }
      EraseAtOrBelow(files_, action.relativePath);
      if (action.kind == RecordedKind::Save) continue;
      for (const RecordedHash& hashed : action.hashes) {
        if (!IsPathAtOrBelow(hashed.relativePath, scope)) continue;
        files_[hashed.relativePath].vouch = FileVouch{hashed.hash, hashed.size, i, {}};
      }
      for (const RecordedLink& link : action.links) {
        const auto version = linked.find(link.savedPath);
        if (!IsPathAtOrBelow(link.relativePath, scope) || version == linked.end() ||
            !version->second.vouch) {
          continue;
        }
        const FileVouch& was = *version->second.vouch;
        files_[link.relativePath].vouch = FileVouch{was.hash, was.size, i, {}};
      }
    }
  }
  if (scope != entryPath_) {
    std::erase_if(files_,
                  [&](const auto& item) { return !IsPathAtOrBelow(item.first, entryPath_); });
  }
}

// Whether a run up to the state made a file a link to a saved version: its version may lie
// outside the entry asked for.
bool RecordedFiles::linksUpToState() const {
  for (std::size_t i = replayFrom_; i <= index_; ++i) {
    const RunRecord* record = trustedRecord(i);
    if (record == nullptr) continue;
    for (const RecordedAction& action : record->actions) {
      if (!action.links.empty()) return true;
    }
  }
  return false;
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
    if (!trustedRecord(j)) {
      if (!changesUnknown(j)) continue;
      for (auto& [path, file] : files_) {
        if (!file.savedBy) file.placeUnknown = true;
      }
      continue;
    }
    const std::optional<std::size_t> into = savedInto(j);
    std::set<std::u16string_view, std::less<>> saved;
    std::map<std::u16string_view, const RecordedHash*, std::less<>> saves;
    for (const RecordedAction& action : trustedRecord(j)->actions) {
      if (action.kind != RecordedKind::Save) continue;
      saved.insert(action.relativePath);
      for (const RecordedHash& hashed : action.hashes) saves[hashed.relativePath] = &hashed;
    }
    for (const RecordedAction& action : trustedRecord(j)->actions) {
      const MirrorEffect effect = EffectOnMirror(action);
      // A change with no save before it moved nothing into history: a copy made again of a
      // file an interrupted run may have left unfinished, over what is already there.
      if (effect == MirrorEffect::Unchanged || !saved.contains(action.relativePath)) continue;
      ForAtOrBelow(files_, action.relativePath, [&](auto& item) {
        RecordedFile& file = item.second;
        if (file.savedBy || file.placeUnknown || !into) return;
        if (effect == MirrorEffect::MaybeChanged) {
          file.maybeSavedBy.push_back(*into);
          return;
        }
        file.savedBy = *into;
        // A version saved by a copy has its own hash; it vouches when no mirror write did.
        if (const auto saved = saves.find(item.first); !file.vouch && saved != saves.end()) {
          file.vouch = FileVouch{saved->second->hash, saved->second->size, std::nullopt, {}};
        }
      });
    }
  }
}

// Where a save was cut off, the store shows whether it moved the file: only that save writes
// that path of its history folder, so a file there is the one it moved. Otherwise the file
// lies where the runs after it put it.
void RecordedFiles::placeCutOffSaves() {
  Platform& platform = CurrentPlatform();
  for (auto& [path, file] : files_) {
    for (const std::size_t run : file.maybeSavedBy) {
      if (platform.attributesOf(historyPaths_[run] + std::u16string(path))) {
        file.savedBy = run;
        break;
      }
    }
  }
}

std::u16string RecordedFiles::placeOf(std::u16string_view path, const RecordedFile& file) const {
  std::u16string place =
      file.savedBy ? HistoryPlace(store_.runs[*file.savedBy].name) : MirrorName(store_.mirrorName);
  place += path;
  return place;
}

const std::u16string& RecordedFiles::topOf(const RecordedFile& file) const {
  return file.savedBy ? historyPaths_[*file.savedBy] : mirrorPath_;
}

std::u16string RecordedFiles::fullPathOf(std::u16string_view path, const RecordedFile& file) const {
  std::u16string full = topOf(file);
  full += path;
  return full;
}

bool RecordedFiles::liesAt(const std::u16string& full, std::u16string_view path,
                           const RecordedFile& file) const {
  const std::u16string& top = topOf(file);
  return full.size() == top.size() + path.size() && full.starts_with(top) && full.ends_with(path);
}

std::string RecordedFiles::writerOf(const RecordedFile& file) const {
  if (file.vouch && file.vouch->writer) return "run " + store_.runs[*file.vouch->writer].name;
  if (file.vouch && !file.vouch->carriedWriter.empty()) return "run " + file.vouch->carriedWriter;
  return "its save";
}

std::set<std::size_t> RecordedFiles::runsHolding(const RecordedFile& file) const {
  const std::size_t last = file.savedBy ? *file.savedBy : *store_.mirror;
  std::size_t first = std::min(index_, last);
  if (file.vouch && file.vouch->writer) first = *file.vouch->writer;
  // Written by a run whose record is gone: every state since the oldest run the store holds.
  if (file.vouch && !file.vouch->carriedWriter.empty()) first = std::min(replayFrom_, last);
  std::set<std::size_t> runs;
  for (std::size_t i = first; i <= last; ++i) {
    if (changesStore(i)) runs.insert(i);
  }
  return runs;
}

}  // namespace tessaleaf
