// Carrying one action out on disk.
#include "actions/action.h"
#include "actions/parent_path.h"
#include "log/logger.h"
#include "platform/platform.h"

namespace tessaleaf {

ExecutionOutcome Action::execute(Logger& logger) const {
  switch (kind) {
    case ActionKind::Delete:
      CurrentPlatform().removeAll(target);
      return ExecutionOutcome::Done;
    case ActionKind::Add:
    case ActionKind::Replace:
      return copyToTarget(logger);
    case ActionKind::Skip:
      break;
  }
  return ExecutionOutcome::Done;
}

ExecutionOutcome Action::copyToTarget(Logger& logger) const {
  Platform& platform = CurrentPlatform();
  const std::u16string parent = ParentPath(target);
  if (!parent.empty() && !platform.exists(parent)) platform.createFolders(parent);
  try {
    platform.copyRecursive(source, target);
  } catch (const FileSystemError& error) {
    // A copy that cannot be made (source gone since the scan, target locked) must not end the
    // run: the other actions still bring the store as far in line as they can.
    logger.writeLine("   COPY ERROR : " + error.reason());
    return ExecutionOutcome::CopyFailed;
  }
  return ExecutionOutcome::Done;
}

}  // namespace tessaleaf
