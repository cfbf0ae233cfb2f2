// Saving the mirror's present data before the mirror changes, and holding back the mirror
// actions whose data could not be saved.
//
// The history actions run first; a mirror action then overwrites or removes what its history
// action saved. When that copy failed, running the mirror action would lose the only copy of
// the previous version, so it is listed as usual but not executed:
//
//   logger.write("Saving copy of modified or removed data...");
//   UnsavedVersions unsaved;
//   if (!dryRun) unsaved = SaveHistory(historyActions, logger);
//   logger.writeLine("");
//   SortForExecution(mirrorActions);
//   logger.writeLine("Executing : ");
//   for (const Action& action : mirrorActions) {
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

namespace tessaleaf {

class Logger;

// Written after the listing line of a mirror action that was held back.
inline constexpr char kSkippedLine[] = "   SKIPPED : previous version could not be saved";

// The entries of one run whose present mirror data could not be copied into the history
// folder, known by their relative path: a history action and the mirror action of the same
// difference share it. Where a file in the source has the name of a folder in the mirror,
// the folder's removal and the file's addition share that path too, and both are held back:
// the addition would otherwise write into the folder that was not saved.
class UnsavedVersions {
 public:
  // Records the entry of a history action whose copy failed.
  void record(const Action& historyAction);
  // Whether `mirrorAction` would change an entry whose previous version was not saved.
  bool holds(const Action& mirrorAction) const;
  bool empty() const { return relativePaths_.empty(); }

 private:
  std::set<std::u16string> relativePaths_;
};

// Executes the history actions in their order (the order of the differences). Each failed
// copy writes its "   COPY ERROR : " line and is recorded; the others are not affected.
// Raises what `Action::execute` raises. `onDone`, when given, is told of each action once it
// has been carried out or has failed (a status line counts them).
UnsavedVersions SaveHistory(const std::vector<Action>& historyActions, Logger& logger,
                            const std::function<void(const Action&)>& onDone = nullptr);

// Executes `mirrorAction` and returns how it went, unless `unsaved` holds its entry: then
// writes kSkippedLine as one line instead, changes nothing on disk and returns `HeldBack`.
// Raises what `Action::execute` raises.
ExecutionOutcome ExecuteMirrorAction(const Action& mirrorAction, const UnsavedVersions& unsaved,
                                     Logger& logger);

}  // namespace tessaleaf
