#include "backup/backup_run.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "backup/preflight.h"
#include "log/log_vocabulary.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/stop_request.h"
#include "recovery/interrupted_runs.h"
#include "recovery/unfinished_run.h"
#include "store/record_writer.h"
#include "store/retention.h"
#include "store/store_identity.h"
#include "time/dated_path.h"

namespace tessaleaf {

std::int64_t Shortfalls::failures() const {
  return scanErrors + unsavedVersions + copyErrors + nameClashes + removalErrors + filesLeftOut +
         sourceFindings;
}

RunOutcome Shortfalls::outcome() const {
  return failures() > 0 ? RunOutcome::CompletedWithFailures : RunOutcome::Completed;
}

int ExitStatusOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Completed:
      return 0;
    case RunOutcome::CompletedWithFailures:
      return 2;
    case RunOutcome::Stopped:
      return 1;
    case RunOutcome::Interrupted:
      break;
  }
  return StopRequestStatus();
}

BackupRun::BackupRun(const Settings& settings, Logger& logger, ProgressMeter* meter)
    : settings_(settings),
      mode_(RunModeOf(settings)),
      logger_(logger),
      progress_(logger, meter),
      clockStart_(CurrentPlatform().clockTicks()),
      startedAt_(Timestamp::now()),
      flush_(settings.destinationPath) {}

BackupRun::~BackupRun() = default;

RunOutcome BackupRun::run() {
  if (!preflight()) return RunOutcome::Stopped;
  nameRun();
  claimLog();
  markStoreChanging();
  buildStore();
  return finish(runOnStore());
}

// From here on the store has a logs folder: a run stopped by an error still archives its log,
// with the error as its last line.
void BackupRun::buildStore() {
  store_.emplace(settings_.destinationPath, name_.start, logger_,
                 dryRun() ? StoreUse::LookOnly : StoreUse::Update);
}

// Once the store is built, an error ends the run where it was raised, and so does a request
// to stop at the next safe point; nothing is undone, and the run still finishes.
RunOutcome BackupRun::runOnStore() {
  try {
    openStore();
    scan();
    compare();
    // --verify-source asks for the content check alone, and changes nothing.
    if (settings_.compareContents && settings_.verifySource) {
      reportSourceCheck();
    } else {
      saveHistory();
      updateMirror();
      applyRetention();
      reportOnlineOnlyFiles();
      reportLinkedFiles();
    }
    const RunOutcome outcome = shortfalls_.outcome();
    reportTotals(outcome);
    writeTotalTime();
    return outcome;
  } catch (const StopRequest&) {
    reportTotals(RunOutcome::Interrupted);
    reportInterruption();
    return RunOutcome::Interrupted;
  } catch (const std::exception& error) {
    reportTotals(RunOutcome::Stopped);
    reportError(error);
    return RunOutcome::Stopped;
  }
}

void BackupRun::reportError(const std::exception& error) {
  logger_.writeLine(log_vocabulary::kErrorLead + std::string(error.what()));
}

bool BackupRun::preflight() {
  std::optional<Clearance> cleared = Preflight(settings_, mode_, logger_);
  if (!cleared) return false;
  lock_ = std::move(cleared->lock);
  userRules_ = std::move(cleared->userRules);
  storeInSource_ = std::move(cleared->storeInSource);
  storePath_ = std::move(cleared->storePath);
  sourceFullPath_ = std::move(cleared->sourcePath);
  return true;
}

// A claim beside the temporary log names the store and the run, so that the next run on the
// store archives this run's log if this one is cut off before it can. The store's identity
// finds the claim again when the store comes back under another path. A dry run's log never
// goes into the store, so it claims none.
void BackupRun::claimLog() {
  storeId_ = StoreIdentity(settings_.destinationPath, !dryRun());
  if (dryRun()) return;
  claim_.emplace(logger_.logFilePath(), storePath_, storeId_, name_.start.toString());
}

// Read before this run marks the store: only an earlier run's mark says that copies in the
// mirror may be cut off. A dry run changes nothing, so it does not mark; it lists the copies a
// real run would make again.
void BackupRun::markStoreChanging() {
  if (lock_) {
    if (const std::optional<UnfinishedRun> mark = FindUnfinishedRun(*lock_)) {
      unfinished_ = FindUnfinishedEntries(settings_.destinationPath, *mark);
    }
  }
  if (!dryRun()) MarkRunUnfinished(*lock_, name_.start);
}

// The record is begun, and on disk, before the mirror takes the run's name: a run cut off
// right after the rename is known to the store, and restore reads it as a run that changed
// nothing but the mirror's name. Its "mirror" line follows the rename, before any entry
// changes. (A destination that refuses this flush refuses the run's later ones too, which say
// so.) A run that cannot keep a record changes nothing.
void BackupRun::openStore() {
  if (dryRun()) {
    store_->open();
    return;
  }
  record_ = std::make_unique<RunRecordWriter>(
      store_->root,
      RunRecordStart{store_->runStart, DisplayFormOf(sourceFullPath_), settings_.exclusionFile,
                     userRules_},
      [root = store_->root] { return CurrentPlatform().syncFileSystemOf(root); });
  CurrentPlatform().syncFileSystemOf(store_->root);
  store_->open();
  const DatedPath mirror = store_->currentMirror();
  record_->mirrorNamed(mirror.pattern.format(mirror.timestamp));
  record_->commit();
  store_->keepFoldersPrivate();
  ArchiveInterruptedRunLogs(*store_, storePath_, storeId_, name_.repaired, logger_);
}

// The sizes and times first, then what unfinished runs may have left cut off, then the
// contents where they were asked for.
void BackupRun::compare() {
  progress_.startPhase(RunPhase::SearchingForDifferences);
  differences_ =
      FindDifferences(source_, mirror_, mirrorVolume_.timePrecision, mirrorVolume_.timeBase);
  progress_.endPhase();
  if (unfinished_) {
    recopied_ = AddRecopies(*unfinished_, source_, mirror_, mirrorVolume_, differences_, logger_);
  }
  if (settings_.compareContents) checkContents();
}

// A run whose clock was behind the store's newest run, or far ahead of it, has no trustworthy
// "now" to measure ages from: it deletes nothing.
void BackupRun::applyRetention() {
  const RetentionPolicy policy{settings_.retentionDays * 24, settings_.retentionKeepNewest};
  progress_.startPhase(RunPhase::ApplyingRetention);
  // The backup is complete: a request to stop that came during its last copy is heeded here.
  StopIfRequested();
  if (name_.retentionHeld) return;
  const RetentionCounts counts{[this](std::int64_t entries) { progress_.entriesToDo(entries); },
                               [this] { progress_.entryDone(); }};
  shortfalls_.removalErrors += ApplyRetention(
      policy, *store_, logger_, dryRun() ? RetentionMode::ListOnly : RetentionMode::Delete, counts);
}

}  // namespace tessaleaf
