/*
 * Version saving runs first and collects the paths whose save failed; each mirror action is then
 * checked against that set by path alone. SaveHistory must therefore finish the whole list before
 * the first ExecuteMirrorAction.
 */
#include "actions/unsaved_versions.h"

#include "actions/save_version.h"
#include "log/logger.h"
#include "platform/stop_request.h"

namespace tessaleaf {

std::u16string UnsavedVersions::key(const std::u16string& relativePath) const {
  // Recording and lookup both fold here, so a failed \Docs also holds back \docs when case is
  // ignored.
  return nameCase_ == NameCase::Insensitive ? FoldCase(relativePath) : relativePath;
}

void UnsavedVersions::record(const Action& action) {
  relativePaths_.insert(key(action.relativePath));
}

bool UnsavedVersions::holds(const Action& mirrorAction) const {
  return relativePaths_.contains(key(mirrorAction.relativePath));
}

UnsavedVersions SaveHistory(const std::vector<Action>& actions, const ActionRoots& history,
                            Logger& logger, const std::function<void(const Action&)>& onDone,
                            NameCase mirrorNames, ActionCopySink* sink,
                            const ExecutionHooks& hooks) {
  UnsavedVersions unsaved(mirrorNames);
  for (const Action& action : actions) {
    if (!action.savesVersion) continue;
    // A stop raised here leaves without returning the set, so the caller gets nothing to check
    // mirror actions against.
    StopIfRequested();
    if (hooks.starting) hooks.starting(action);
    const ExecutionOutcome outcome =
        SaveVersion(SavedVersionOf(action, history), logger, sink, hooks.onFailure);
    // One failure is noted and the loop goes on; onDone below still counts it.
    if (outcome == ExecutionOutcome::CopyFailed) unsaved.record(action);
    if (hooks.ended) hooks.ended(action, outcome);
    if (onDone) onDone(action);
  }
  return unsaved;
}

ExecutionOutcome ExecuteMirrorAction(const Action& mirrorAction, const UnsavedVersions& unsaved,
                                     Logger& logger, ActionCopySink* sink,
                                     const FailureSink& onFailure, SavedVersionLinks* links) {
  // Checked before anything executes; sink and onFailure hear nothing of a held-back action.
  if (unsaved.holds(mirrorAction)) {
    logger.writeLine(kSkippedLine);
    return ExecutionOutcome::HeldBack;
  }
  return mirrorAction.execute(logger, sink, onFailure, links);
}

}  // namespace tessaleaf
