#include "actions/action.h"

#include <algorithm>
#include <optional>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "scan/differences.h"
#include "scan/snapshot.h"

namespace tessaleaf {
namespace {

// A skip is never listed.
const char* ListingLead(ActionKind kind) {
  switch (kind) {
    case ActionKind::Delete:
      return log_vocabulary::kDeleteLead;
    case ActionKind::Add:
      return log_vocabulary::kAddLead;
    case ActionKind::Replace:
      return log_vocabulary::kReplaceLead;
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

// The id in `snapshot` of the folder `name` inside the folder `parent`, when the scan holds it.
std::optional<std::int64_t> ScannedFolder(const DirectorySnapshot& snapshot, std::int64_t parent,
                                          const std::u16string& name) {
  const std::optional<std::int64_t> id = snapshot.index->find(name, parent);
  if (!id) return std::nullopt;
  const FolderRecord* record = snapshot.folders.find(*id);
  if (record == nullptr || record->parent != parent) return std::nullopt;
  return id;
}

// Points a folder's action at the scan that saw the folder: the source's for an addition,
// the mirror's for a deletion whose version a save may have to copy.
void PointAtScan(const Difference& difference, const DirectorySnapshot& scan, Action& action) {
  if (difference.isFolder == 0) return;
  if (const auto id = ScannedFolder(scan, difference.folder, difference.name)) {
    action.tree = &scan;
    action.folder = *id;
  }
}

}  // namespace

std::string FailureLine(const char* lead, const std::u16string& relativePath,
                        const std::string& reason) {
  return lead + ToConsoleText(relativePath) + " : " + reason;
}

Action MakeMirrorAction(const Difference& difference, const DirectorySnapshot& source,
                        const DirectorySnapshot& destination, const ActionRoots& roots) {
  Action action;
  action.kind = MirrorKindOf(difference.kind);
  action.relativePath = destination.relativePathOf(difference.name, difference.folder);
  action.roots = &roots;
  action.savesVersion = SavesVersion(difference);
  // The old version has been moved out to history before the copy: written whole or not at
  // all, a copy cut off leaves the entry missing, which the next run adds again, never a
  // file cut off that the next run would save as a version.
  if (action.kind == ActionKind::Replace) action.write = CopyWrite::WholeOnly;
  if (action.kind == ActionKind::Add) PointAtScan(difference, source, action);
  if (action.kind == ActionKind::Delete && action.savesVersion) {
    PointAtScan(difference, destination, action);
  }
  return action;
}

bool SavesVersion(const Difference& difference) {
  // A changed file without change bits is copied again only because an unfinished run may
  // have left it cut off: what the mirror holds there is that run's copy of the source, and
  // the version it replaced was saved before that run changed the mirror.
  const bool recopy = difference.kind == DifferenceKind::Changed && difference.changes == 0;
  return difference.kind == DifferenceKind::DestinationOnly ||
         (difference.kind == DifferenceKind::Changed && !recopy);
}

Action SavedVersionOf(const Action& mirrorAction, const ActionRoots& history) {
  Action action;
  action.relativePath = mirrorAction.relativePath;
  action.roots = &history;
  action.kind = mirrorAction.savesVersion ? ActionKind::Add : ActionKind::Skip;
  action.write = CopyWrite::WholeOnly;
  if (mirrorAction.kind == ActionKind::Delete) {
    action.tree = mirrorAction.tree;
    action.folder = mirrorAction.folder;
  }
  return action;
}

std::u16string Action::source() const {
  if (kind == ActionKind::Delete) return {};
  return AppendRelativePath(roots->source, relativePath);
}

std::u16string Action::target() const { return AppendRelativePath(roots->target, relativePath); }

void Action::print(std::ostream& stream) const {
  stream << ListingLead(kind) << ToConsoleText(relativePath) << '\n';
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
