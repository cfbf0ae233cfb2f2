// Updating the mirror: the step that lists and carries out the run's actions on the mirror,
// each in the record before it runs.
#include <locale>
#include <sstream>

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
  const Action* running = nullptr;
  const FailureSink onFailure = [&](const std::u16string& path, const std::string& reason) {
    ++(running->kind == ActionKind::Delete ? shortfalls_.removalErrors : shortfalls_.copyErrors);
    if (hooks.onFailure) hooks.onFailure(path, reason);
  };
  for (const Action& action : actions_.list) {
    StopIfRequested();
    action.print(text);
    logger_.writeStream(text);
    if (dryRun()) continue;
    recorded.starting(action);
    running = &action;
    ExecutionOutcome outcome = ExecutionOutcome::Done;
    try {
      outcome = ExecuteMirrorAction(action, unsaved_, logger_, &sink, onFailure, &*links_);
    } catch (const StopRequest&) {
      CountChange(action, done_.changes);  // a folder's copy stopped part-way added the folder
      throw;
    }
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
  }
  progress_.endPhase();
  if (!dryRun()) {
    progress_.startPhase(RunPhase::Flushing);
    flush_(logger_);
  }
}

}  // namespace tessaleaf
