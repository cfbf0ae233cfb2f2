#include "actions/action.h"

#include <algorithm>

#include "paths/text.h"
#include "platform/platform.h"
#include "scan/differences.h"
#include "scan/snapshot.h"

namespace tessaleaf {
namespace {

const char* ListingWord(ActionKind kind) {
  switch (kind) {
    case ActionKind::Delete:
      return "DELETE";
    case ActionKind::Add:
      return "ADD";
    case ActionKind::Replace:
      return "REPLACE";
    case ActionKind::Skip:
      break;
  }
  return "";
}

int ExecutionRank(ActionKind kind) {
  switch (kind) {
    case ActionKind::Delete:
      return 0;
    case ActionKind::Replace:
      return 1;
    case ActionKind::Add:
      return 2;
    case ActionKind::Skip:
      break;
  }
  return 3;
}

ActionKind MirrorKindOf(DifferenceKind kind) {
  switch (kind) {
    case DifferenceKind::SourceOnly:
      return ActionKind::Add;
    case DifferenceKind::DestinationOnly:
      return ActionKind::Delete;
    case DifferenceKind::Changed:
      return ActionKind::Replace;
  }
  return ActionKind::Skip;
}

}  // namespace

Action MakeMirrorAction(const Difference& difference, const DirectorySnapshot& source,
                        const DirectorySnapshot& destination) {
  Action action;
  action.kind = MirrorKindOf(difference.kind);
  action.relativePath = destination.relativePathOf(difference.name, difference.folder);
  action.target = AppendRelativePath(destination.rootPath, action.relativePath);
  if (action.kind == ActionKind::Add || action.kind == ActionKind::Replace) {
    action.source = AppendRelativePath(source.rootPath,
                                       source.relativePathOf(difference.name, difference.folder));
  }
  return action;
}

Action MakeHistoryAction(const Difference& difference, const DirectorySnapshot& destination,
                         const std::u16string& mirrorPath, const std::u16string& historyPath) {
  Action action;
  action.relativePath = destination.relativePathOf(difference.name, difference.folder);
  action.source = AppendRelativePath(mirrorPath, action.relativePath);
  action.target = AppendRelativePath(historyPath, action.relativePath);
  // A changed file without change bits is copied again only because an unfinished run may
  // have left it cut off: what the mirror holds there is that run's copy of the source, and
  // the version it replaced was saved before that run changed the mirror.
  const bool recopy = difference.kind == DifferenceKind::Changed && difference.changes == 0;
  const bool mirrorHoldsData =
      difference.kind == DifferenceKind::DestinationOnly ||
      (difference.kind == DifferenceKind::Changed && !recopy);
  action.kind = mirrorHoldsData ? ActionKind::Add : ActionKind::Skip;
  return action;
}

void Action::print(std::ostream& stream) const {
  stream << ListingWord(kind) << ' ' << ToConsoleText(relativePath) << '\n';
  stream.flush();
}

void SortForExecution(std::vector<Action>& actions) {
  // Deletions first free names that additions of the other kind of entry (a file where a
  // folder was) may need; a stable order keeps the listing the same from run to run.
  std::stable_sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) {
    return ExecutionRank(a.kind) < ExecutionRank(b.kind);
  });
}

}  // namespace tessaleaf
