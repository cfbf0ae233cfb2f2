// Saving the mirror's present data before the mirror changes, and holding back the mirror
// actions whose data could not be saved.
//
// The history actions run first; a mirror action then writes or removes the entry whose
// version its history action saved (moved away, or copied where it could not be moved). When
// that save failed, running the mirror action would lose the only copy of the previous
// version, so it is listed as usual but not executed:
//
//   logger.write("Saving copy of modified or removed data...");
//   UnsavedVersions unsaved;
//   if (!dryRun) unsaved = SaveHistory(actions, historyRoots, logger);
//   logger.writeLine("");
//   SortForExecution(actions);
//   logger.writeLine("Executing : ");
//   for (const Action& action : actions) {
//     action.print(stream);
//     logger.writeStream(stream);
//     if (!dryRun) ExecuteMirrorAction(action, unsaved, logger);
//   }
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "actions/action.h"
#include "log/log_vocabulary.h"
#include "paths/name_case.h"

namespace tessaleaf {

class Logger;

// Written after the listing line of a mirror action that was held back.
using log_vocabulary::kSkippedLine;

// The entries of one run whose present mirror data could not be copied into the history
// folder, known by their relative path. Where a file in the source has the name of a folder in the
// mirror, the folder's removal and the file's addition share that path too, and both are held back:
// the addition would otherwise write into the folder that was not saved. On a mirror whose
// file system ignores letter case, paths are compared the same way: after a case-only rename
// (Docs to docs) the addition of docs would write into the Docs that was not saved.
class UnsavedVersions {
 public:
  explicit UnsavedVersions(NameCase nameCase = NameCase::Sensitive) : nameCase_(nameCase) {}
  // Records the entry of an action whose version could not be saved.
  void record(const Action& action);
  // Whether `mirrorAction` would change an entry whose previous version was not saved.
  bool holds(const Action& mirrorAction) const;
  bool empty() const { return relativePaths_.empty(); }

 private:
  // Folded with `FoldCase` when the mirror ignores case.
  std::u16string key(const std::u16string& relativePath) const;

  NameCase nameCase_;
  std::set<std::u16string> relativePaths_;
};

// Saves the versions of the actions that save one (`savesVersion`), in the list's order (that
// of the differences: before the list is sorted for execution), each by its `SavedVersionOf`
// into `history` (the mirror's folder and the run's history folder): moved out of the mirror
// or, where no move can do it, copied (see SaveVersion). Each failed save writes its
// "   COPY ERROR : " line and is recorded; the others are not affected. Raises what
// `Action::execute` raises. `onDone`, when given, is told of each such action of the list once
// its version has been saved or has failed to be (a status line counts them); `sink`, when
// given, of what each copy writes and of the files of each folder a folder copy has done with
// before that. `mirrorNames` is
// how the mirror's file system matches names. `hooks`, when given, is told of each such action
// of the list before its save runs, of each entry that fails, and of how the save went. Raises
// StopRequest before a save once a stop is requested (and a folder copy raises it between two
// files, see CopyScannedFolder): what was saved is whole, the rest is left as it was.
struct ExecutionHooks {
  std::function<void(const Action&)> starting;
  FailureSink onFailure;
  std::function<void(const Action&, ExecutionOutcome)> ended;
};
UnsavedVersions SaveHistory(const std::vector<Action>& actions, const ActionRoots& history,
                            Logger& logger,
                            const std::function<void(const Action&)>& onDone = nullptr,
                            NameCase mirrorNames = NameCase::Sensitive,
                            ActionCopySink* sink = nullptr, const ExecutionHooks& hooks = {});

// Executes `mirrorAction` and returns how it went, unless `unsaved` holds its entry: then
// writes kSkippedLine as one line instead, changes nothing on disk and returns `HeldBack`.
// Raises what `Action::execute` raises. Its copies tell `sink` what they write as they go; an
// addition links what `links` hold (see `Action::execute`).
ExecutionOutcome ExecuteMirrorAction(const Action& mirrorAction, const UnsavedVersions& unsaved,
                                     Logger& logger, ActionCopySink* sink = nullptr,
                                     const FailureSink& onFailure = nullptr,
                                     SavedVersionLinks* links = nullptr);

}  // namespace tessaleaf
