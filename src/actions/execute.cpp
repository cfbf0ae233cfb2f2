// Carrying one action out on disk.
#include "actions/action.h"
#include "actions/parent_path.h"
#include "actions/saved_version_links.h"
#include "actions/scanned_folder_copy.h"
#include "log/logger.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

// The entry an error names, as a path below the compared roots: the one that failed when it
// lies below the action's target, else the action's own entry.
std::u16string FailedEntry(const Action& action, const FileSystemError& error) {
  const std::u16string& failed = error.path();
  const std::u16string target = action.target();
  if (failed.size() > target.size() && failed.starts_with(target) &&
      failed[target.size()] == u'\\') {
    return action.relativePath + failed.substr(target.size());
  }
  return action.relativePath;
}

// Whether the file at `relativePath` (full path `to`, in the folder `parent`) was made a link to
// its saved version; its folder is made first when missing, as a copy would make it.
bool LinkedFile(SavedVersionLinks& links, const std::u16string& relativePath,
                const std::u16string& to, const std::u16string& parent, ActionCopySink* sink) {
  Platform& platform = CurrentPlatform();
  if (!parent.empty() && !platform.exists(parent)) platform.createFolders(parent);
  const RenamedFile* linked = links.link(relativePath, to);
  if (linked != nullptr && sink != nullptr) sink->linkedFile(to, *linked);
  return linked != nullptr;
}

}  // namespace

ExecutionOutcome Action::execute(Logger& logger, ActionCopySink* sink, const FailureSink& onFailure,
                                 SavedVersionLinks* links) const {
  switch (kind) {
    case ActionKind::Delete:
      try {
        CurrentPlatform().removeAll(target());
      } catch (const FileSystemError& error) {
        // An entry that cannot be removed (in use, immutable, no access) must not stop the
        // other changes, nor every later run.
        const std::u16string failed = FailedEntry(*this, error);
        logger.writeLine(FailureLine(kDeleteErrorLead, failed, error.reason()));
        if (onFailure) onFailure(failed, error.reason());
        return ExecutionOutcome::RemoveFailed;
      }
      return ExecutionOutcome::Done;
    case ActionKind::Add:
      return copyToTarget(logger, sink, onFailure, links);
    case ActionKind::Replace:
      return copyToTarget(logger, sink, onFailure);
    case ActionKind::Skip:
      break;
  }
  return ExecutionOutcome::Done;
}

ExecutionOutcome Action::copyToTarget(Logger& logger, ActionCopySink* sink,
                                      const FailureSink& onFailure,
                                      SavedVersionLinks* links) const {
  Platform& platform = CurrentPlatform();
  try {
    const std::u16string to = target();
    const std::u16string parent = ParentPath(to);
    if (tree != nullptr) {
      if (!parent.empty() && !platform.exists(parent)) platform.createFolders(parent);
      return CopyScannedFolder(*tree, folder,
                               FolderCopyPaths{source(), to, relativePath, write, links}, logger,
                               sink, onFailure);
    }
    if (links != nullptr && LinkedFile(*links, relativePath, to, parent, sink)) {
      return ExecutionOutcome::Done;
    }
    const std::u16string from = source();
    try {
      platform.copySingleFile(from, to, write, sink);
    } catch (const FileSystemError&) {
      // The folder that holds the file nearly always exists: it is looked for only when the
      // copy did not work, and a copy that failed for want of it is made again once it is.
      if (parent.empty() || platform.exists(parent)) throw;
      platform.createFolders(parent);
      platform.copySingleFile(from, to, write, sink);
    }
  } catch (const FileSystemError& error) {
    // A copy that cannot be made (source gone since the scan, target locked) must not end the
    // run: the other actions still bring the store as far in line as they can.
    logger.writeLine(FailureLine(kCopyErrorLead, relativePath, error.reason()));
    if (onFailure) onFailure(relativePath, error.reason());
    return ExecutionOutcome::CopyFailed;
  }
  return ExecutionOutcome::Done;
}

}  // namespace tessaleaf
