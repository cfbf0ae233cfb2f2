// Carrying one action out on disk.
#include <memory>

#include "actions/action.h"
#include "actions/copy_pool.h"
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

// Copies one file, making the folder that is to hold it when the copy fails for want of it.
// Raises FileSystemError.
void CopyFileMakingParent(const std::u16string& from, const std::u16string& to, CopyWrite write,
                          ActionCopySink* sink) {
  Platform& platform = CurrentPlatform();
  try {
    platform.copySingleFile(from, to, write, sink);
  } catch (const FileSystemError&) {
    // The folder that holds the file nearly always exists: it is looked for only when the
    // copy did not work, and a copy that failed for want of it is made again once it is.
    const std::u16string parent = ParentPath(to);
    if (parent.empty() || platform.exists(parent)) throw;
    platform.createFolders(parent);
    platform.copySingleFile(from, to, write, sink);
  }
}

// The saved version the file at `relativePath` (full path `to`, in the folder `parent`) was
// made a link to; null when it is to be copied. Its folder is made first when missing, as a
// copy would make it. Raises FileSystemError.
const RenamedFile* LinkedFile(SavedVersionLinks& links, const std::u16string& relativePath,
                              const std::u16string& to, const std::u16string& parent) {
  Platform& platform = CurrentPlatform();
  if (!parent.empty() && !platform.exists(parent)) platform.createFolders(parent);
  return links.link(relativePath, to);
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
    if (links != nullptr) {
      if (const RenamedFile* linked = LinkedFile(*links, relativePath, to, parent)) {
        if (sink != nullptr) sink->linkedFile(to, *linked);
        return ExecutionOutcome::Done;
      }
    }
    CopyFileMakingParent(source(), to, write, sink);
  } catch (const FileSystemError& error) {
    // A copy that cannot be made (source gone since the scan, target locked) must not end the
    // run: the other actions still bring the store as far in line as they can.
    logger.writeLine(FailureLine(kCopyErrorLead, relativePath, error.reason()));
    if (onFailure) onFailure(relativePath, error.reason());
    return ExecutionOutcome::CopyFailed;
  }
  return ExecutionOutcome::Done;
}

void CopyToTargetOn(CopyPool& pool, const Action& action, Logger& logger, ActionCopySink* sink,
                    const FailureSink& onFailure, std::function<void(ExecutionOutcome)> done,
                    SavedVersionLinks* links) {
  // Only an addition is made of saved versions, as without a pool.
  SavedVersionLinks* const linksToMake = action.kind == ActionKind::Add ? links : nullptr;
  if (pool.runsInline()) {
    done(action.copyToTarget(logger, sink, onFailure, linksToMake));
    return;
  }
  // What cannot be made on this thread fails in its turn.
  const auto failInTurn = [&](const FileSystemError& error) {
    pool.then([&action, &logger, onFailure, reason = error.reason(), done = std::move(done)] {
      logger.writeLine(FailureLine(kCopyErrorLead, action.relativePath, reason));
      if (onFailure) onFailure(action.relativePath, reason);
      done(ExecutionOutcome::CopyFailed);
    });
  };
  Platform& platform = CurrentPlatform();
  const std::u16string to = action.target();
  if (action.tree != nullptr) {
    // The folder that holds it is made here, before its own folders are: they are made in
    // order on this thread, and only their files are copied on the workers.
    try {
      const std::u16string parent = ParentPath(to);
      if (!parent.empty() && !platform.exists(parent)) platform.createFolders(parent);
    } catch (const FileSystemError& error) {
      failInTurn(error);
      return;
    }
    CopyScannedFolderOn(
        pool, *action.tree, action.folder,
        FolderCopyPaths{action.source(), to, action.relativePath, action.write, linksToMake},
        logger, sink, onFailure, std::move(done));
    return;
  }
  if (linksToMake != nullptr) {
    // A link is made here, on the run's thread, and told in its turn.
    const RenamedFile* linked = nullptr;
    try {
      linked = LinkedFile(*linksToMake, action.relativePath, to, ParentPath(to));
    } catch (const FileSystemError& error) {
      failInTurn(error);
      return;
    }
    if (linked != nullptr) {
      pool.then([sink, to, linked, done = std::move(done)] {
        if (sink != nullptr) sink->linkedFile(to, *linked);
        done(ExecutionOutcome::Done);
      });
      return;
    }
  }
  auto outcome = std::make_shared<ExecutionOutcome>(ExecutionOutcome::Done);
  auto report = std::make_shared<CopyReport>(
      pool, sink,
      [&action, &logger, onFailure, outcome](std::size_t, const FileSystemError& error) {
        logger.writeLine(FailureLine(kCopyErrorLead, action.relativePath, error.reason()));
        if (onFailure) onFailure(action.relativePath, error.reason());
        *outcome = ExecutionOutcome::CopyFailed;
      });
  pool.submit(
      [&action, report] {
        try {
          CopyFileMakingParent(action.source(), action.target(), action.write, report.get());
        } catch (const FileSystemError& error) {
          report->failed(0, error);
        }
      },
      [report, outcome, done = std::move(done)] {
        report->replay();
        done(*outcome);
      });
}

}  // namespace tessaleaf
