#include "actions/save_version.h"

#include "actions/parent_path.h"
#include "platform/platform.h"

namespace tessaleaf {

ExecutionOutcome SaveVersion(const Action& historyAction, Logger& logger, ActionCopySink* sink,
                             const FailureSink& onFailure) {
  Platform& platform = CurrentPlatform();
  const std::u16string source = historyAction.source();
  const std::u16string target = historyAction.target();
  // The move is tried before the folder that is to hold the version is looked for: that folder
  // nearly always exists (the entry before made it), and a look would cost every version
  // saved one more lookup of its path. Only when the move does not work, and the folder is
  // missing, is it made and the move tried once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      switch (platform.moveEntry(source, target)) {
        case MoveOutcome::Moved:
          return ExecutionOutcome::Done;
        case MoveOutcome::OtherVolume:
        case MoveOutcome::HeldOpen:
          break;
      }
    } catch (const FileSystemError&) {
      // A rename refused for another reason (a read-only folder on POSIX, which a folder's
      // move must write to) changed nothing: the copy still saves the version where it can,
      // and says why where it cannot.
    }
    try {
      const std::u16string parent = ParentPath(target);
      if (attempt > 0 || parent.empty() || platform.exists(parent)) break;
      platform.createFolders(parent);
    } catch (const FileSystemError&) {
      break;  // the copy tries again, and its line says why it cannot
    }
  }
  return historyAction.execute(logger, sink, onFailure);
}

}  // namespace tessaleaf
