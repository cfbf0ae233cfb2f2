#include "app/scanned_copy.h"

#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {

std::optional<std::int64_t> ScannedChildFolder(const DirectorySnapshot& snapshot,
                                               std::int64_t parent, const std::u16string& name) {
  // The index knows every folder either scan met, so this finds the id without walking the
  // parent's children (a first run may add thousands of folders to one parent).
  const std::int64_t id = snapshot.index->idOf(name, parent);
  const auto record = snapshot.folders.find(id);
  if (record == snapshot.folders.end() || record->second.parent != parent) return std::nullopt;
  return id;
}

ExecutionOutcome CopyScannedFolder(const DirectorySnapshot& source, std::int64_t folder,
                                   const std::u16string& target, Logger& logger) {
  CurrentPlatform().createFolder(target);
  const FolderRecord& record = source.folders.at(folder);
  ExecutionOutcome outcome = ExecutionOutcome::Done;
  for (const EntryInfo& file : record.directory->files()) {
    Action copy;
    copy.relativePath = source.relativePathOf(file.name, folder);
    copy.source = AppendRelativePath(source.rootPath, copy.relativePath);
    copy.target = JoinPath(target, file.name);
    copy.kind = ActionKind::Add;
    if (copy.execute(logger) == ExecutionOutcome::CopyFailed) outcome = ExecutionOutcome::CopyFailed;
  }
  for (const std::int64_t child : record.children) {
    if (child == folder) continue;  // the root is its own child
    const std::u16string childTarget = JoinPath(target, source.folders.at(child).directory->name());
    if (CopyScannedFolder(source, child, childTarget, logger) == ExecutionOutcome::CopyFailed) {
      outcome = ExecutionOutcome::CopyFailed;
    }
  }
  return outcome;
}

}  // namespace tessaleaf
