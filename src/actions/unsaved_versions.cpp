#include "actions/unsaved_versions.h"

#include "log/logger.h"

namespace tessaleaf {

void UnsavedVersions::record(const Action& historyAction) {
  relativePaths_.insert(historyAction.relativePath);
}

bool UnsavedVersions::holds(const Action& mirrorAction) const {
  return relativePaths_.contains(mirrorAction.relativePath);
}

UnsavedVersions SaveHistory(const std::vector<Action>& historyActions, Logger& logger,
                            const std::function<void(const Action&)>& onDone) {
  UnsavedVersions unsaved;
  for (const Action& action : historyActions) {
    if (action.execute(logger) == ExecutionOutcome::CopyFailed) unsaved.record(action);
    if (onDone) onDone(action);
  }
  return unsaved;
}

ExecutionOutcome ExecuteMirrorAction(const Action& mirrorAction, const UnsavedVersions& unsaved,
                                     Logger& logger) {
  if (unsaved.holds(mirrorAction)) {
    logger.writeLine(kSkippedLine);
    return ExecutionOutcome::HeldBack;
  }
  return mirrorAction.execute(logger);
}

}  // namespace tessaleaf
