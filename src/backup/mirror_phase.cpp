// Updating the mirror: the step that lists and carries out the run's actions on the mirror,
// each in the record before it runs.
#include <locale>
#include <sstream>

#include "actions/copy_pool.h"
#include "backup/backup_run.h"
#include "backup/recorded_actions.h"
#include "backup/run_copy_sink.h"
#include "backup/run_totals.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/stop_request.h"
#include "store/record_writer.h"

namespace tessaleaf {
namespace {

// A file whose new content could not be copied (unreadable, gone, no room) gets its old
// content back from the version this run moved into `history`, so that the mirror keeps what
// it held until a run can copy the new one. Without it, that content would be kept only in
// history, and only as long as retention keeps history. The copy tells `sink`, as the action's
// own copy would have.
void PutBackSavedVersion(const Action& replace, const ActionRoots& history, CopySink& sink) {
  if (!replace.savesVersion) return;
  Platform& platform = CurrentPlatform();
  try {
    const std::u16string target = replace.target();
    const std::u16string saved = AppendRelativePath(history.target, replace.relativePath);
    if (platform.exists(target) || !platform.exists(saved)) return;
    platform.copySingleFile(saved, target, CopyWrite::WholeOnly, &sink);
  } catch (const FileSystemError&) {
    // No room for it either: the version is whole in history, and the copy error already
    // said the entry is not backed up by this run.
  }
}

}  // namespace

// Each listing line is written before any error line of its own execution. An addition that
// only moved or renamed a file of the mirror links it to the version saved of it: its save
// ran in the history phase, before any mirror action. Every action is in
// the record, and on disk, before it runs. The store is flushed at the end of the step rather
// than only at the end of the run, so that a refusal's warning reaches the archived log. A
// request to stop is heeded before each action (and between the files of a folder's copy): the
// listing names every action begun.
// Copies run on the run's pool of copy workers; their lines, record lines and counts are told in
// the actions' order all the same (actions/copy_pool.h). Removals and held-back actions run on
// this thread once the copies before them are told: none comes after a copy (they sort first)
// but for a held-back one, which then changes nothing. After a request to stop, the workers begin
// no other copy, and what they did is told before the run stops.
void BackupRun::updateMirror() {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  SortForExecution(actions_.list);
  RecordedActions recorded(record_.get(), actions_.list, RecordedActions::ListKind::Mirror);
  const ExecutionHooks hooks = recorded.hooks();
  if (dryRun()) {
    progress_.startPhase(RunPhase::UpdatingMirror);
  } else {
    progress_.startMirrorUpdate(actions_.list, source_, mirror_);
  }
  RunCopySink sink(recorded, progress_, logger_, shortfalls_, &done_.copied);
  // The action whose lines are being told: listed, not ended yet.
  const Action* running = nullptr;
  const FailureSink onFailure = [&](const std::u16string& path, const std::string& reason) {
    ++(running->kind == ActionKind::Delete ? shortfalls_.removalErrors : shortfalls_.copyErrors);
    if (hooks.onFailure) hooks.onFailure(path, reason);
  };
  const auto ended = [&](const Action& action, ExecutionOutcome outcome) {
    running = nullptr;
    if (outcome == ExecutionOutcome::CopyFailed && action.kind == ActionKind::Replace) {
      PutBackSavedVersion(action, historyRoots_, sink);
    }
    recorded.ended(action, outcome);
    if (outcome != ExecutionOutcome::Done && action.kind == ActionKind::Replace &&
        recopied_.contains(action.relativePath)) {
      shortfalls_.recopiesPending = true;
    }
    // A change held back ("   SKIPPED : ") is counted in the failure of its version's save.
    if (outcome != ExecutionOutcome::HeldBack) CountChange(action, done_.changes);
    ++done_.mirrorActions;
    progress_.actionDone(action);
  };
  CopyPool pool(dryRun() ? 1 : settings_.copyThreads);
  try {
    for (const Action& action : actions_.list) {
      StopIfRequested();
      pool.then([&, listed = &action] {
        listed->print(text);
        logger_.writeStream(text);
        if (dryRun()) return;
        recorded.starting(*listed);
        running = listed;
      });
      if (dryRun()) continue;
      // A batch's plans are written after the actions before it ended, as without a pool.
      if (!recorded.planned(action)) pool.drain();
      const bool copies = action.kind == ActionKind::Add || action.kind == ActionKind::Replace;
      if (copies && !unsaved_.holds(action)) {
        CopyToTargetOn(
            pool, action, logger_, &sink, onFailure,
            [&ended, copied = &action](ExecutionOutcome outcome) { ended(*copied, outcome); },
            &*links_);
        continue;
      }
      pool.drain();
      ended(action, ExecuteMirrorAction(action, unsaved_, logger_, &sink, onFailure, &*links_));
    }
    pool.drain();
  } catch (const StopRequest&) {
    // What the workers copied before the request is told; a copy they did not begin is not.
    try {
      pool.drain();
    } catch (const StopRequest&) {
    }
    // A folder's copy stopped part-way added the folder.
    if (running != nullptr) CountChange(*running, done_.changes);
    throw;
  }
  progress_.endPhase();
  if (!dryRun()) {
    progress_.startPhase(RunPhase::Flushing);
    flush_(logger_);
  }
}

}  // namespace tessaleaf
