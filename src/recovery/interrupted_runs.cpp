#include "recovery/interrupted_runs.h"

#include <optional>

#include "log/logger.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "recovery/log_claim.h"
#include "store/backup_store.h"
#include "store/layout.h"
#include "time/dated_path.h"
#include "time/timestamp.h"

namespace tessaleaf {
namespace {

// Whether the run that started at `start` left its name in this store: its mirror, its history
// folder, or its record, which a run makes before it renames the mirror. Two stores that had
// the same path do not share a run of the same second.
bool StoreKnowsRun(const BackupStore& store, const Timestamp& start) {
  Platform& platform = CurrentPlatform();
  return platform.attributesOf(MirrorOfRun(store.root, start).path()).has_value() ||
         platform.attributesOf(HistoryOfRun(store.root, start).path()).has_value() ||
         platform.attributesOf(RecordOfRun(store.root, start).path()).has_value();
}

void ArchiveClaimedLog(const ClaimedLog& claimed, const Timestamp& start, const BackupStore& store,
                       Logger& logger) {
  Platform& platform = CurrentPlatform();
  const DatedPath archived = LogOfRun(store.root, start);
  // Already there: the run was cut off after archiving its log, before removing its claim.
  if (platform.exists(claimed.logPath) && !platform.attributesOf(archived.path())) {
    platform.copySingleFile(claimed.logPath, archived.path(), CopyWrite::WholeOnly);
    logger.writeLine("Log of an interrupted run archived : " +
                     ToConsoleText(FromUtf8(archived.pattern.format(start))));
  }
  // The log is archived, or was already: what is left beside it is only the temporary copy and
  // its claim. Another run of the same user may be reading that claim just now (every run reads
  // the claims of the temporary folder to find its store's), which Windows can turn into a
  // sharing violation: that is no reason to stop this backup. What stays is found again by the
  // next run on this store, which sees the log archived and tries the removal again.
  try {
    platform.removeFile(claimed.logPath);
    platform.removeFile(claimed.claimPath);
  } catch (const FileSystemError&) {
  }
}

}  // namespace

void ArchiveInterruptedRunLogs(const BackupStore& store, const std::u16string& storePath,
                               const std::optional<std::string>& storeId,
                               const std::optional<RunRename>& repaired, Logger& logger) {
  for (const ClaimedLog& claimed : ClaimsOnStore(storePath, storeId)) {
    if (claimed.logPath == logger.logFilePath()) continue;  // this run's own
    std::optional<Timestamp> run = Timestamp::parse(claimed.runName);
    if (!run || run->toString() != claimed.runName) continue;
    if (repaired && run->toUtcTicks() == repaired->from.toUtcTicks()) run = repaired->to;
    if (!StoreKnowsRun(store, *run)) continue;
    ArchiveClaimedLog(claimed, *run, store, logger);
  }
}

}  // namespace tessaleaf
