/*
 * Turns a run's counts into the wording of its closing lines. CountChange tallies one action by
 * its kind, and PlannedTotals builds on it, adding the files and bytes that the source snapshot
 * holds for each copy. Those totals feed TotalsText directly, and InterruptedText through a
 * StopPoint, where they are the "of" figures beside what was done. The text functions only return
 * strings; writing them out is left to the caller.
 */
#include "backup/run_totals.h"

#include "backup/copy_amount.h"
#include "progress/status_text.h"

namespace tessaleaf {
namespace {

// 70083 as "70,083": the totals are read by a person, and a count of files can run to millions.
std::string CountText(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so an insertion never shifts the positions still to come: 1234567
  // becomes 1234,567 and then 1,234,567. Stopping at 3 keeps a comma from leading the number.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// "1 file", "70,083 files".
std::string Counted(std::uint64_t count, const std::string& noun) {
  // Only a count of exactly 1 is singular, so zero gives "0 files". The noun must be one that
  // takes a plain "s".
  return CountText(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string FailuresText(std::uint64_t failures, RunOutcome outcome, int exitStatus) {
  std::string text = "Failures : " + (failures == 0 ? std::string("none") : CountText(failures));
  switch (outcome) {
    case RunOutcome::Completed:
    case RunOutcome::CompletedWithFailures:
      // The promise of another try is made only for a run that came to its end; the other outcomes
      // add their own words whatever the count, even after "none".
      if (failures > 0) text += ", which the next run tries again";
      break;
    case RunOutcome::Stopped:
      text += "; stopped by the error below";
      break;
    case RunOutcome::Interrupted:
      text += "; interrupted";
      break;
  }
  return text + " (exit status " + std::to_string(exitStatus) + ")";
}

namespace {

// "after 1 of 2 changes to the mirror (8,059 of 8,753 files copied)".
std::string ChangesText(const StopPoint& stop) {
  const RecordedTotals& planned = stop.planned;
  // Saved versions and skipped actions are not changes to the mirror, so neither belongs in this
  // sum.
  const std::uint64_t changes = planned.added + planned.replaced + planned.deleted;
  std::string text = "after " + CountText(static_cast<std::uint64_t>(stop.changesDone)) + " of " +
                     Counted(changes, "change") + " to the mirror";
  // A run that only deletes or adds empty folders has no files to tell of; this avoids "0 of 0
  // files copied".
  if (planned.filesCopied == 0) return text;
  return text + " (" + CountText(static_cast<std::uint64_t>(stop.filesCopied)) + " of " +
         Counted(planned.filesCopied, "file") + " copied)";
}

}  // namespace

bool CountChange(const Action& action, RecordedTotals& totals) {
  switch (action.kind) {
    case ActionKind::Delete:
      ++totals.deleted;
      return true;
    case ActionKind::Add:
      ++totals.added;
      return true;
    case ActionKind::Replace:
      ++totals.replaced;
      return true;
    case ActionKind::Skip:
      break;
  }
  return false;
}

RecordedTotals PlannedTotals(const std::vector<Action>& actions, const DirectorySnapshot& source) {
  RecordedTotals totals;
  for (const Action& action : actions) {
    // Counted before the line below can skip the action, since a deletion may save a version too.
    if (action.savesVersion) ++totals.versionsSaved;
    // CountChange must stay on the left: it does the counting as well as the test, and `||` would
    // otherwise pass over it for deletions. They are tallied but have nothing to copy from the
    // source.
    if (!CountChange(action, totals) || action.kind == ActionKind::Delete) continue;
    const CopyAmount amount = AmountToCopy(source, action.relativePath);
    totals.filesCopied += static_cast<std::uint64_t>(amount.files);
    totals.bytesCopied += static_cast<std::uint64_t>(amount.bytes);
  }
  return totals;
}

std::string TotalsText(const RecordedTotals& totals, RunMode mode) {
  // Selects the wording alone; the figures are formatted alike for a real run and a dry one.
  const bool dry = mode == RunMode::DryRun;
  const std::string changes =
      dry ? CountText(totals.added) + " to add, " + CountText(totals.replaced) + " to replace, " +
                CountText(totals.deleted) + " to delete"
          : CountText(totals.added) + " added, " + CountText(totals.replaced) + " replaced, " +
                CountText(totals.deleted) + " deleted";
  const std::string files = Counted(totals.filesCopied, "file") + (dry ? " to copy" : " copied") +
                            " (" + ByteCountText(static_cast<std::int64_t>(totals.bytesCopied)) +
                            ")";
  const std::string versions =
      Counted(totals.versionsSaved, "version") + (dry ? " to save" : " saved");
  return "Totals : " + changes + "; " + files + "; " + versions;
}

std::string InterruptedText(const StopPoint& stop) {
  const std::string lead = "Interrupted : the run stopped ";
  // Grouped by how far the backup had come. Flushing shares the mirror update's wording, as its
  // changes are made but the run is not finished. Retention leaves the switch for the last return,
  // being the one phase that finds the backup complete. With 3 of 5 saves done, SavingHistory
  // gives "after saving 3 of 5 previous versions".
  switch (stop.phase) {
    case RunPhase::ScanningSource:
    case RunPhase::ScanningDestination:
    case RunPhase::SearchingForDifferences:
    case RunPhase::ComparingContents:
      return lead + "before it changed the mirror; the next run makes the backup";
    case RunPhase::SavingHistory:
      return lead + "after saving " + CountText(static_cast<std::uint64_t>(stop.versionsDone)) +
             " of " + Counted(stop.planned.versionsSaved, "previous version") +
             "; the next run finishes the backup";
    case RunPhase::UpdatingMirror:
    case RunPhase::Flushing:
      return lead + ChangesText(stop) + "; the next run finishes the backup";
    case RunPhase::ApplyingRetention:
      break;
  }
  return lead +
         "while applying the retention policy, after the backup was complete; the next run "
         "applies the policy again";
}

std::string InterruptedDryRunText(bool check, int exitStatus) {
  return std::string("Interrupted : the ") + (check ? "check" : "dry run") +
         " stopped before its end; it changed nothing (exit status " + std::to_string(exitStatus) +
         ")";
}

}  // namespace tessaleaf
