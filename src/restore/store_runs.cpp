#include "restore/store_runs.h"

#include <algorithm>
#include <optional>

#include "platform/console_text.h"
#include "platform/platform.h"
#include "paths/text.h"
#include "restore/run_log.h"
#include "store/backup_store.h"
#include "store/layout.h"
#include "store/record_reader.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

StoreRun& RunAt(std::vector<StoreRun>& runs, const Timestamp& stamp) {
  const std::int64_t ticks = stamp.toUtcTicks();
  for (StoreRun& run : runs) {
    if (run.timestamp.toUtcTicks() == ticks) return run;
  }
  StoreRun run;
  run.timestamp = stamp;
  run.name = stamp.toString();
  runs.push_back(std::move(run));
  return runs.back();
}

// A record that is damaged or cannot be read is named, never taken as no record: what its
// run changed is not known whole. A run makes its record before it touches anything but the
// mirror's name; one cut off before its first line was whole changed nothing else: a torn
// tail, not damage.
void ReadRecord(const std::u16string& path, StoreRun& run) {
  run.hasRecord = true;
  std::string unreadable;
  std::optional<RunRecord> record;
  try {
    const std::string bytes = CurrentPlatform().readFile(path);
    record = IsCutBeforeFirstLine(bytes) ? RunRecord{} : ParseRunRecord(bytes, &unreadable);
  } catch (const FileSystemError& error) {
    unreadable = error.reason();
  }
  if (!record) {
    run.recordDamage = "cannot be read (" + unreadable + ")";
    return;
  }
  run.logError.clear();
  run.recordLines = record->lines;
  if (record->damage) {
    run.recordDamage = "is damaged at line " + std::to_string(record->damage->line) + " (" +
                       record->damage->what + ")";
  }
  run.record = std::make_shared<const RunRecord>(std::move(*record));
  run.actions = ActionsFromRecord(run.record);
}

void ReadLog(const std::u16string& path, StoreRun& run) {
  try {
    run.actions = ParseRunLog(CurrentPlatform().readFile(path));
  } catch (const FileSystemError& error) {
    run.logError = error.reason();
  }
}

// Records that cannot be listed are not taken as none: any run may have one, which alone says
// exactly what it did, so each run's record is named unreadable.
void NameUnlistedRecords(const std::u16string& root, const std::string& reason,
                         std::vector<StoreRun>& runs) {
  const std::string folder = ToConsoleText(RunRecordsFolder(root).substr(root.size() + 1));
  for (StoreRun& run : runs) {
    if (run.recordDamage.empty()) {
      run.recordDamage = "cannot be read (" + folder + " cannot be listed: " + reason + ")";
    }
  }
}

// A run stopped because its record could not be written (a full disk) leaves a record without
// its end that is whole: the error names the record.
bool StoppedWritingItsRecord(const RunActions& logged, const StoreRun& run) {
  const std::string record = RunRecordPattern().format(run.timestamp);
  return std::any_of(logged.errors.begin(), logged.errors.end(), [&](const std::string& error) {
    return error.find(record) != std::string::npos;
  });
}

// The archived log of a run that has a record: how the run ended and what failed, when its
// record cannot say; and whether a record without its end lost it to damage, which it did
// when the log shows the run ended.
void ReadLogBehindRecord(const std::u16string& path, StoreRun& run) {
  if (run.recordDamage.empty() && run.actions && run.actions->ending != RunEnding::Unfinished) {
    return;
  }
  std::optional<RunActions> recorded = std::move(run.actions);
  ReadLog(path, run);
  if (!run.actions) {
    run.actions = std::move(recorded);
    return;
  }
  if (!run.recordDamage.empty()) return;
  if (run.actions->ending == RunEnding::Unfinished || StoppedWritingItsRecord(*run.actions, run)) {
    run.actions = std::move(recorded);
    return;
  }
  run.recordDamage = "ends after line " + std::to_string(run.recordLines) +
                     ", before its archived log does (the log shows the run ended)";
}

// A run whose record ends before its "mirror" line was cut off around the mirror's rename,
// which the record precedes: the mirror named after it, or the history folder the next run
// made for it, says that the rename was done.
void SettleMirrorRename(StoreRun& run) {
  if (!run.hasRecord || !run.actions || run.actions->reachedScan) return;
  run.actions->reachedScan = run.isMirror || run.hasHistory;
}

// Why a run stopped or was killed before the mirror's state was complete; nothing when it
// completed it.
std::optional<std::string> UnfinishedReason(const StoreRun& run) {
  if (!run.hasLog && !run.hasRecord) return "it has no record or archived log: it did not finish";
  if (!run.recordDamage.empty() && !run.hasLog) {
    return "its record " + run.recordDamage + " and it has no archived log to tell how it ended";
  }
  if (!run.actions) return "its log cannot be read (" + run.logError + ")";
  if (run.actions->ending == RunEnding::Stopped) return "it stopped with an error";
  if (run.actions->ending == RunEnding::Unfinished) return "it did not finish";
  return std::nullopt;
}

}  // namespace

bool MovedMirrorOn(const StoreRun& run) {
  if (IsDryRun(run)) return false;
  // A run killed right after it renamed the mirror shows no more than the mirror's name in
  // its log; the history folder the next run made for it tells that it did.
  return !run.actions || run.actions->reachedScan || run.hasHistory;
}

bool IsDryRun(const StoreRun& run) { return run.actions && run.actions->dryRun; }

Timestamp StoreRuns::runOf(const Timestamp& entry) const {
  if (cutRepair && entry.toUtcTicks() == cutRepair->from.toUtcTicks()) return cutRepair->to;
  return entry;
}

std::u16string StoreRuns::mirrorPath() const { return JoinPath(root, MirrorName(mirrorName)); }

std::u16string StoreRuns::historyPath(std::size_t run) const {
  return JoinPath(root, HistoryPlace(runs[run].name));
}

StoreRuns ReadStoreRuns(const std::u16string& root) {
  StoreRuns store;
  store.root = root;
  store.cutRepair = CutRepairOf(root);
  const Timestamp zero{};
  std::string recordsUnlisted;
  for (const DatedPath& found :
       ListDatedEntries(RunRecordsFolder(root), RunRecordPattern(), recordsUnlisted)) {
    ReadRecord(found.path(), RunAt(store.runs, store.runOf(found.timestamp)));
  }
  for (const DatedPath& log : ListDatedEntries(LogsFolder(root), LogPattern())) {
    StoreRun& run = RunAt(store.runs, store.runOf(log.timestamp));
    run.hasLog = true;
    if (run.hasRecord) {
      ReadLogBehindRecord(log.path(), run);
    } else {
      ReadLog(log.path(), run);
    }
  }
  for (const DatedPath& saved : ListDatedEntries(HistoryFolder(root), HistoryPattern())) {
    // A first run that was killed may leave history\0-00-00T000000+0000: no run's state.
    if (saved.timestamp.toUtcTicks() == zero.toUtcTicks()) continue;
    RunAt(store.runs, store.runOf(saved.timestamp)).hasHistory = true;
  }
  const std::vector<DatedPath> mirrors = ListDatedEntries(root, MirrorPattern());
  if (!mirrors.empty()) {
    RunAt(store.runs, store.runOf(mirrors.back().timestamp)).isMirror = true;
    store.mirrorName = mirrors.back().timestamp.toString();
  }
  if (!recordsUnlisted.empty()) NameUnlistedRecords(root, recordsUnlisted, store.runs);
  std::stable_sort(store.runs.begin(), store.runs.end(), [](const StoreRun& a, const StoreRun& b) {
    return a.timestamp.toUtcTicks() < b.timestamp.toUtcTicks();
  });
  for (std::size_t i = 0; i < store.runs.size(); ++i) {
    if (store.runs[i].isMirror) store.mirror = i;
    SettleMirrorRename(store.runs[i]);
  }
  // Names written with another offset than the store's own spelling read the same moment;
  // keep the spelling the folders use, so paths built from it exist.
  for (const DatedPath& saved : ListDatedEntries(HistoryFolder(root), HistoryPattern())) {
    for (StoreRun& run : store.runs) {
      if (run.timestamp.toUtcTicks() == store.runOf(saved.timestamp).toUtcTicks()) {
        run.name = saved.timestamp.toString();
      }
    }
  }
  if (store.mirror &&
      store.runs[*store.mirror].timestamp.toUtcTicks() == mirrors.back().timestamp.toUtcTicks()) {
    store.runs[*store.mirror].name = store.mirrorName;
  }
  return store;
}

std::optional<std::size_t> HistoryWriterOf(const StoreRuns& store, std::size_t index) {
  for (std::size_t later = index + 1; later < store.runs.size(); ++later) {
    const StoreRun& run = store.runs[later];
    if (!IsDryRun(run)) return later;
    if (run.hasHistory) return later;  // an older build's dry run moved the mirror on
  }
  return std::nullopt;
}

Restorability CanRestoreAsOf(const StoreRuns& store, std::size_t index) {
  const StoreRun& run = store.runs[index];
  if (IsDryRun(run)) return {false, "it was a dry run, which keeps no state of its own"};
  if (!store.mirror) return {false, "the store has no mirror"};
  if (index > *store.mirror) return {false, "it is newer than the mirror: it changed nothing"};
  // A run known only from its history folder, with no older log left, lost its log to
  // retention (a log ages from its own run, a history folder from the run after it, and logs
  // go oldest first); the later runs tell its state. A log missing between others is a run
  // that was stopped before it could leave one.
  const auto accounted = [](const StoreRun& r) { return r.hasLog || r.hasRecord; };
  bool logAgedOut = !accounted(run) && run.hasHistory && index < *store.mirror;
  for (std::size_t i = 0; i < index && logAgedOut; ++i) logAgedOut = !accounted(store.runs[i]);
  if (const std::optional<std::string> reason = UnfinishedReason(run); reason && !logAgedOut) {
    return {false, *reason};
  }
  for (std::size_t i = index; i <= *store.mirror; ++i) {
    const StoreRun& later = store.runs[i];
    // Undoing a run takes away what it added: all of it only when its whole record is there.
    if (i > index && !later.recordDamage.empty()) {
      return {false, "the record of run " + later.name + " " + later.recordDamage};
    }
    if (i > index && !accounted(later)) {
      return {false, "run " + later.name +
                         " left no record or archived log, so what it added is unknown"};
    }
    if (i > index && !later.actions) {
      return {false, "the log of run " + later.name + " cannot be read (" + later.logError + ")"};
    }
    if (i < *store.mirror && MovedMirrorOn(later) && !later.hasHistory) {
      return {false,
              ToConsoleText(HistoryPlace(later.name)) + " is missing (removed by retention)"};
    }
  }
  return {true, ""};
}

}  // namespace tessaleaf
