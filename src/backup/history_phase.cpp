// Saving history: the step that makes the run's actions and moves (or copies) out of the mirror
// every version they replace or remove, before the mirror changes.
#include <utility>
#include <vector>

#include "backup/backup_run.h"
#include "backup/recorded_actions.h"
#include "backup/run_copy_sink.h"
#include "log/logger.h"
#include "store/record_writer.h"

namespace tessaleaf {

void BackupRun::saveHistory() {
  makeActions();
  UnsavedVersions unsaved(mirrorVolume_.names);
  RecordedActions recorded(record_.get(), actions_.list, RecordedActions::ListKind::History,
                           &historyRoots_);
  if (dryRun()) {
    progress_.startPhase(RunPhase::SavingHistory);
  } else {
    // Any error text of a history copy lands on the label's line; the empty line closes it.
    // The versions move (or are copied) out of the mirror in difference order.
    progress_.startVersionSaves(actions_.list, mirror_);
    RunCopySink sink(recorded, progress_, logger_, shortfalls_);
    unsaved = SaveHistory(
        actions_.list, historyRoots_, logger_,
        [this](const Action& action) { progress_.actionDone(action); }, mirrorVolume_.names, &sink,
        countedHooks(recorded.hooks()));
  }
  progress_.endPhase();
  unsaved_ = std::move(unsaved);
  makeSavedVersionsDurable();
}

// The record's hooks, counting for the run's totals each version saved and each line of one
// that could not be.
ExecutionHooks BackupRun::countedHooks(ExecutionHooks hooks) {
  hooks.onFailure = [this, inner = std::move(hooks.onFailure)](const std::u16string& path,
                                                               const std::string& reason) {
    ++shortfalls_.unsavedVersions;
    if (inner) inner(path, reason);
  };
  hooks.ended = [this, inner = std::move(hooks.ended)](const Action& action,
                                                       ExecutionOutcome outcome) {
    ++done_.versionSaves;
    if (outcome == ExecutionOutcome::Done) ++done_.versionsSaved;
    if (inner) inner(action, outcome);
  };
  return hooks;
}

// The differences are let go of once their actions are made: a run with many changes holds
// only one of the two at a time beyond this step.
void BackupRun::makeActions() {
  mirrorRoots_ = {source_.rootPath, mirror_.rootPath};
  historyRoots_ = {store_->currentMirror().path(), store_->historyFolder().path()};
  const std::vector<Difference> differences = std::move(differences_);
  // A run asked to compare contents does not take equal sizes and times for equal contents,
  // which is all a match rests on: it copies what it adds.
  links_.emplace(settings_.compareContents
                     ? RenamedFiles{}
                     : FindRenamedFiles(differences, source_, mirror_, mirrorVolume_),
                 historyRoots_.target);
  // Made to measure: a list grown by doubling holds up to three times its actions while it
  // moves, which many changes pay in memory.
  actions_.list.reserve(differences.size());
  for (const Difference& difference : differences) {
    actions_.list.push_back(MakeMirrorAction(difference, source_, mirror_, mirrorRoots_));
    if (actions_.list.back().savesVersion) ++actions_.saves;
  }
}

// Before the first change to the mirror, every version saved is on disk, and the record says
// so: a power cut from then on cannot take both the mirror's old version and its saved copy.
void BackupRun::makeSavedVersionsDurable() {
  if (dryRun() || actions_.saves == 0) return;
  progress_.startPhase(RunPhase::Flushing);
  flush_.note(record_->commit(), logger_);
}

}  // namespace tessaleaf
