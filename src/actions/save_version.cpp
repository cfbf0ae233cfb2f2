#include "actions/save_version.h"

#include "actions/parent_path.h"
#include "platform/platform.h"

namespace tessaleaf {

ExecutionOutcome SaveVersion(const Action& historyAction, Logger& logger,
                             const CopyCounter& onCopied, const FailureSink& onFailure) {
  Platform& platform = CurrentPlatform();
  try {
    const std::u16string target = historyAction.target();
    const std::u16string parent = ParentPath(target);
    if (!parent.empty() && !platform.exists(parent)) platform.createFolders(parent);
    switch (platform.moveEntry(historyAction.source(), target)) {
      case MoveOutcome::Moved:
        return ExecutionOutcome::Done;
      case MoveOutcome::OtherVolume:
      case MoveOutcome::HeldOpen:
        break;
    }
  } catch (const FileSystemError&) {
    // A rename refused for another reason (a read-only folder on POSIX, which a folder's move
    // must write to) changed nothing: the copy still saves the version where it can, and
    // says why where it cannot.
  }
  return historyAction.execute(logger, onCopied, onFailure);
}

}  // namespace tessaleaf
