// Finishing: the run's last lines, then what makes the run's work last: the end of its record,
// its archived log, the flush that puts them on disk, and the store's mark cleared.
#include <algorithm>
#include <string>

#include "backup/backup_run.h"
#include "backup/run_totals.h"
#include "cli/elapsed_time.h"
#include "log/log_vocabulary.h"
#include "log/logger.h"
#include "paths/text.h"
#include "recovery/unfinished_run.h"
#include "store/layout.h"
#include "store/record_writer.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

RecordedStatus StatusOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Completed:
      return RecordedStatus::Completed;
    case RunOutcome::CompletedWithFailures:
      return RecordedStatus::CompletedWithFailures;
    case RunOutcome::Stopped:
      break;
    case RunOutcome::Interrupted:
      return RecordedStatus::Interrupted;
  }
  return RecordedStatus::Stopped;
}

void ArchiveLog(const BackupStore& store, Logger& logger) {
  logger.copyLogTo(LogOfRun(store.root, store.runStart).path());
}

}  // namespace

// The cloud files left out, counted once more where the end of a long listing is read.
void BackupRun::reportOnlineOnlyFiles() {
  const auto count = std::count_if(
      source_.skipped.begin(), source_.skipped.end(),
      [](const SkippedEntry& entry) { return entry.reason == SkipReason::OnlineOnly; });
  if (count == 0) return;
  logger_.writeLine("Files only online left out : " + std::to_string(count) +
                    " (--fetch-online-only downloads and backs them up)");
}

void BackupRun::reportLinkedFiles() {
  if (!links_) return;
  const std::int64_t files = dryRun() ? links_->renamedFiles() : links_->linkedFiles();
  if (files == 0) return;
  const std::uint64_t bytes = dryRun() ? links_->renamedBytes() : links_->linkedBytes();
  logger_.writeLine(
      std::string(dryRun() ? "To link instead of copy : " : "Linked instead of copied : ") +
      std::to_string(files) + (files == 1 ? " file (" : " files (") + std::to_string(bytes) +
      " bytes), each to its version saved in history");
}

void BackupRun::writeTotalTime() {
  logger_.writeLine(log_vocabulary::kDoneLead +
                    TotalSeconds(clockStart_, CurrentPlatform().clockTicks()) + "s");
}

RecordedTotals BackupRun::totals() const {
  RecordedTotals totals;
  if (dryRun()) {
    totals = PlannedTotals(actions_.list, source_);
    // What a real run would link it would not copy (its line says so).
    if (links_) {
      totals.filesCopied -= std::min(totals.filesCopied,
                                     static_cast<std::uint64_t>(links_->renamedFiles()));
      totals.bytesCopied -= std::min(totals.bytesCopied, links_->renamedBytes());
    }
  } else {
    totals = done_.changes;
    totals.filesCopied = static_cast<std::uint64_t>(done_.copied.files);
    totals.bytesCopied = static_cast<std::uint64_t>(done_.copied.bytes);
    totals.versionsSaved = static_cast<std::uint64_t>(done_.versionsSaved);
  }
  totals.failures = static_cast<std::uint64_t>(shortfalls_.failures());
  return totals;
}

// A dry run stopped part-way knows only part of what a real run would do: its line says it
// stopped instead.
void BackupRun::reportTotals(RunOutcome outcome) {
  if (settings_.verifySource) return;
  if (dryRun() && outcome == RunOutcome::Interrupted) return;
  // The phase's line, when it is still open (an error or a request to stop ended the run in a
  // scan), is ended first.
  progress_.endPhase();
  const RecordedTotals counted = totals();
  logger_.writeLine(TotalsText(counted, mode_));
  logger_.writeLine(FailuresText(counted.failures, outcome, ExitStatusOf(outcome)));
}

void BackupRun::reportInterruption() {
  progress_.endPhase();
  if (dryRun()) {
    logger_.writeLine(
        InterruptedDryRunText(settings_.verifySource, ExitStatusOf(RunOutcome::Interrupted)));
    return;
  }
  StopPoint stop;
  stop.phase = progress_.phase();
  stop.versionsDone = done_.versionSaves;
  stop.changesDone = done_.mirrorActions;
  stop.filesCopied = done_.copied.files;
  stop.planned = PlannedTotals(actions_.list, source_);
  logger_.writeLine(InterruptedText(stop));
}

// The run's last writes, its record's end and its archived log, and the flush that puts them on
// disk: the status line no longer names the retention. A dry run wrote nothing to finish.
RunOutcome BackupRun::finish(RunOutcome outcome) {
  if (dryRun()) return outcome;
  progress_.startPhase(RunPhase::Flushing);
  // A run stopped before its record could be begun has no record to end.
  if (record_) {
    // A record without its end still names all the run did: the store stays marked, and the
    // run's log is still archived.
    try {
      record_->finish(StatusOf(outcome), Timestamp::now(), totals());
    } catch (const FileSystemError& error) {
      reportError(error);
      outcome = RunOutcome::Stopped;
    }
  }
  try {
    ArchiveLog(*store_, logger_);
  } catch (const FileSystemError&) {
    // A log that cannot be archived now (a full disk) is not lost: it stays, with its claim,
    // for the next run on this store to archive.
    if (claim_) claim_->keep();
    logger_.keepLogFile();
    throw;
  }
  // Done means durable: the mirror, the history folder and the archived log are on disk
  // before the run reports its end; only then is the store no longer marked as changing. A
  // run stopped by an error keeps the mark: what it wrote stays suspect; so does a run stopped
  // at a request, whose record the next run reads as a killed run's, and a run that could not
  // copy again all that an interrupted run left unfinished.
  flush_(logger_);
  const bool ended =
      outcome == RunOutcome::Completed || outcome == RunOutcome::CompletedWithFailures;
  if (ended && !shortfalls_.recopiesPending) MarkRunFinished(*lock_);
  return outcome;
}

}  // namespace tessaleaf
