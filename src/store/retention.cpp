#include "store/retention.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "log/log_vocabulary.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "platform/stop_request.h"
#include "platform/ticks.h"
#include "store/backup_store.h"
#include "store/carried_hashes.h"
#include "store/record_reader.h"

namespace tessaleaf {
namespace {

std::int32_t AgeInHours(const Timestamp& since, const Timestamp& runStart) {
  return static_cast<std::int32_t>((runStart.toUtcTicks() - since.toUtcTicks()) / kTicksPerHour);
}

// A look-only store has not made this run's history folder, which a real run would have made
// and kept as the newest: the listing counts it as there, so that it names what a real run
// would delete.
void CountUnmadeHistoryFolder(const BackupStore& store, std::vector<DatedPath>& history) {
  if (store.use != StoreUse::LookOnly || !store.hasPreviousRun()) return;
  const DatedPath planned = store.historyFolder();
  const std::int64_t ticks = planned.timestamp.toUtcTicks();
  for (const DatedPath& entry : history) {
    if (entry.timestamp.toUtcTicks() == ticks) return;
  }
  auto later = history.begin();
  while (later != history.end() && later->timestamp.toUtcTicks() < ticks) ++later;
  history.insert(later, planned);
}

using log_vocabulary::kDeleteErrorLead;
constexpr char kDamagedLead[] = "   DAMAGED : ";

// The entry named as its "Deleting " line names it, followed by the path below it of what
// could not be removed.
std::string FailedEntry(const DatedPath& entry, const std::string& name,
                        const FileSystemError& error) {
  const std::u16string path = entry.path();
  const std::u16string& failed = error.path();
  std::u16string below;
  if (failed.size() > path.size() && failed.starts_with(path) && failed[path.size()] == u'\\') {
    below = failed.substr(path.size());
  }
  return ToConsoleText(FromUtf8(name) + below);
}

// The record of run `record`, read; nothing when it is not a record. Raises FileSystemError.
std::optional<RunRecord> ReadRecordAt(const DatedPath& record) {
  return ParseRunRecord(CurrentPlatform().readFile(record.path()));
}

// Folds the records about to go (oldest first) into the store's carried hashes and writes them,
// so that the files those records vouch for stay vouched for. `firstStaying` is the record of
// the oldest history folder's run, when there is one: what that run changed went into a history
// folder that has gone. Nothing when
// that is done, else why not (the records must then stay). A damaged carried file is named and
// replaced, with `damaged` set: the hashes it held are lost whatever the run does, the records'
// own are not.
std::optional<std::string> CarryHashesForward(const std::u16string& root,
                                              const std::vector<DatedPath>& leaving,
                                              const std::optional<DatedPath>& firstStaying,
                                              Logger& failures, bool& damaged) {
  FoundCarriedHashes found = ReadCarriedHashes(root);
  if (found.state == FoundCarriedHashes::State::Unreadable) return found.problem;
  if (found.state == FoundCarriedHashes::State::Damaged) {
    failures.writeLine(kDamagedLead + ToConsolePath(CarriedHashesPath(root)) + " : " +
                       found.problem + " : the hashes it carried are lost");
    damaged = true;
  }
  CarriedHashes& carried = found.hashes;
  try {
    for (const DatedPath& record : leaving) {
      // A record whose removal failed before is in already.
      if (carried.asOf && record.timestamp.toUtcTicks() <= carried.asOf->toUtcTicks()) continue;
      FoldRecord(ReadRecordAt(record), record.timestamp, carried);
    }
    if (firstStaying) {
      if (const std::optional<RunRecord> staying = ReadRecordAt(*firstStaying)) {
        DropChangedBy(*staying, carried);
      }
    }
    WriteCarriedHashes(root, carried);
  } catch (const FileSystemError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

// A run's record tells how to restore the store as of that run, which needs the run's history
// folder: once retention has removed it, the record goes too, and so do records of runs older
// than every history folder left. A record of a run that left no history folder yet (the
// newest) stays. What the records going vouch for is carried forward first. Returns the failure
// lines it wrote.
std::int64_t RemoveRecordsBeforeHistory(const BackupStore& store, Logger& failures) {
  const std::vector<DatedPath> history =
      ListDatedEntries(HistoryFolder(store.root), HistoryPattern());
  if (history.empty()) return 0;
  const std::int64_t oldestKept = history.front().timestamp.toUtcTicks();
  std::vector<DatedPath> leaving;
  std::optional<DatedPath> firstStaying;
  for (const DatedPath& record :
       ListDatedEntries(RunRecordsFolder(store.root), RunRecordPattern())) {
    if (record.timestamp.toUtcTicks() >= oldestKept) {
      // Only the run of the oldest history folder saved into one that has gone.
      if (record.timestamp.toUtcTicks() == oldestKept) firstStaying = record;
      break;
    }
    leaving.push_back(record);
  }
  if (leaving.empty()) return 0;
  bool damaged = false;
  if (const std::optional<std::string> problem =
          CarryHashesForward(store.root, leaving, firstStaying, failures, damaged)) {
    for (const DatedPath& record : leaving) {
      failures.writeLine(kDeleteErrorLead + ToConsolePath(record.path()) +
                         " : its hashes could not be carried forward (" + *problem + ")");
    }
    return static_cast<std::int64_t>(leaving.size()) + (damaged ? 1 : 0);
  }
  std::int64_t failed = damaged ? 1 : 0;
  for (const DatedPath& record : leaving) {
    try {
      CurrentPlatform().removeFile(record.path());
    } catch (const FileSystemError& error) {
      failures.writeLine(kDeleteErrorLead + ToConsolePath(record.path()) + " : " + error.reason());
      ++failed;
    }
  }
  return failed;
}

// The entries of `entries` (oldest first) older than the policy's age at `runStart`, counted
// from their `agingStarts` (one per entry), that are not among its newest.
std::vector<const DatedPath*> SelectExpired(const std::vector<DatedPath>& entries,
                                            const RetentionPolicy& policy,
                                            const std::vector<Timestamp>& agingStarts,
                                            const Timestamp& runStart) {
  const std::int64_t count = static_cast<std::int64_t>(entries.size());
  std::vector<const DatedPath*> selected;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t index = static_cast<std::size_t>(i);
    const bool expired = policy.maxAgeHours < AgeInHours(agingStarts[index], runStart);
    const bool amongNewest = policy.keepNewest >= count - i;
    if (expired && !amongNewest) selected.push_back(&entries[index]);
  }
  return selected;
}

// Oldest first: writes each entry's "Deleting " line (when `logger` is given) and, in
// `RetentionMode::Delete`, removes it, telling `onRemoved` (when given) once it is removed or
// has failed. Returns how many removals failed. A request to stop is heeded before each entry.
std::int64_t RemoveSelected(const std::vector<const DatedPath*>& selected, Logger* logger,
                            RetentionMode mode, Logger* failures,
                            const std::function<void()>& onRemoved) {
  std::int64_t failed = 0;
  for (const DatedPath* entry : selected) {
    StopIfRequested();
    const std::string name = entry->pattern.format(entry->timestamp);
    if (logger) logger->write("Deleting " + ToConsoleText(FromUtf8(name)) + "\n");
    if (mode != RetentionMode::Delete) continue;
    try {
      CurrentPlatform().removeAll(entry->path());
    } catch (const FileSystemError& error) {
      // What stays is retried by the next run; the rest of the store is still tidied.
      if (failures) {
        failures->writeLine(kDeleteErrorLead + FailedEntry(*entry, name, error) + " : " +
                            error.reason());
      }
      ++failed;
    }
    if (onRemoved) onRemoved();
  }
  return failed;
}

}  // namespace

std::vector<Timestamp> AgedByName(const std::vector<DatedPath>& entries) {
  std::vector<Timestamp> starts;
  starts.reserve(entries.size());
  for (const DatedPath& entry : entries) starts.push_back(entry.timestamp);
  return starts;
}

std::vector<Timestamp> AgedByFillingRun(const std::vector<DatedPath>& entries,
                                        const Timestamp& filledNow, const Timestamp& runStart) {
  std::vector<Timestamp> starts;
  starts.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A clock that was wrong once can leave this run's folder anywhere in the order.
    const bool fillingNow = entries[i].timestamp.toUtcTicks() == filledNow.toUtcTicks();
    const bool newest = i + 1 == entries.size();
    starts.push_back(fillingNow || newest ? runStart : entries[i + 1].timestamp);
  }
  return starts;
}

std::int64_t ApplyRetention(const RetentionPolicy& policy, const BackupStore& store, Logger& logger,
                            RetentionMode mode, const RetentionCounts& counts) {
  std::vector<DatedPath> history = ListDatedEntries(HistoryFolder(store.root), HistoryPattern());
  CountUnmadeHistoryFolder(store, history);
  const std::vector<DatedPath> logs = ListDatedEntries(LogsFolder(store.root), LogPattern());
  // The whole selection before anything is removed, so that its size is known.
  const std::vector<const DatedPath*> expiredHistory =
      SelectExpired(history, policy, AgedByFillingRun(history, store.previousRun(), store.runStart),
                    store.runStart);
  const std::vector<const DatedPath*> expiredLogs =
      SelectExpired(logs, policy, AgedByName(logs), store.runStart);
  const bool deleting = mode == RetentionMode::Delete;
  if (deleting && counts.planned) {
    counts.planned(static_cast<std::int64_t>(expiredHistory.size() + expiredLogs.size()));
  }
  const std::function<void()> noCount;
  const std::function<void()>& onRemoved = deleting ? counts.removed : noCount;
  std::int64_t failed = RemoveSelected(expiredHistory, &logger, mode, &logger, onRemoved);
  failed += RemoveSelected(expiredLogs, nullptr, mode, &logger, onRemoved);
  if (deleting) failed += RemoveRecordsBeforeHistory(store, logger);
  return failed;
}

bool PruneDatedEntries(const std::vector<DatedPath>& entries, const RetentionPolicy& policy,
                       const std::vector<Timestamp>& agingStarts, const Timestamp& runStart,
                       Logger* logger, RetentionMode mode, Logger* failures) {
  return RemoveSelected(SelectExpired(entries, policy, agingStarts, runStart), logger, mode,
                        failures, nullptr) == 0;
}

}  // namespace tessaleaf
