#include "scan/differences.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/ticks.h"

namespace tessaleaf {
namespace {

// Steps from the folder up to the root, remembered for every folder met on the way so that a
// deep one-sided tree costs one walk, not one per folder.
class DepthTable {
 public:
  explicit DepthTable(const DirectorySnapshot& snapshot) : snapshot_(snapshot) {}

  std::size_t depthOf(std::int64_t id) {
    std::vector<std::int64_t> unknown;
    std::size_t depth = 0;
    for (;;) {
      if (auto known = depths_.find(id); known != depths_.end()) {
        depth = known->second;
        break;
      }
      const FolderRecord& record = snapshot_.folders.at(id);
      if (record.parent == record.id) break;
      unknown.push_back(id);
      id = record.parent;
    }
    for (auto folder = unknown.rbegin(); folder != unknown.rend(); ++folder) {
      depths_.emplace(*folder, ++depth);
    }
    return depth;
  }

 private:
  const DirectorySnapshot& snapshot_;
  std::unordered_map<std::int64_t, std::size_t> depths_;
};

// The folders whose listing failed in either snapshot, with everything below them on both
// sides.
std::unordered_set<std::int64_t> UnreadableFolders(const DirectorySnapshot& source,
                                                   const DirectorySnapshot& destination) {
  std::unordered_set<std::int64_t> unreadable;
  std::vector<std::int64_t> failed;
  for (const DirectorySnapshot* side : {&source, &destination}) {
    for (const ScanError& error : side->scanErrors) failed.push_back(error.folder);
  }
  for (const DirectorySnapshot* side : {&source, &destination}) {
    std::vector<std::int64_t> stack;
    for (std::int64_t id : failed) {
      if (side->folders.contains(id)) stack.push_back(id);
    }
    while (!stack.empty()) {
      const std::int64_t id = stack.back();
      stack.pop_back();
      unreadable.insert(id);
      for (std::int64_t child : side->folders.at(id).children) {
        if (child != id) stack.push_back(child);  // the root lists itself
      }
    }
  }
  return unreadable;
}

void AppendTopFolders(const DirectorySnapshot& side, const std::vector<std::int64_t>& top,
                      DifferenceKind kind, const std::unordered_set<std::int64_t>& unreadable,
                      std::vector<Difference>& differences) {
  for (std::int64_t id : top) {
    if (unreadable.contains(id)) continue;
    const FolderRecord& record = side.folders.at(id);
    differences.push_back(Difference{record.directory.name().text(), record.parent, 1, kind, 0});
  }
}

void AppendFileDifferences(std::int64_t folder, const FileComparison& comparison,
                           std::int64_t timePrecision, TimeBase timeBase,
                           std::vector<Difference>& differences) {
  for (const ScannedEntry& entry : comparison.sourceOnly) {
    differences.push_back(Difference{entry.name.text(), folder, 0, DifferenceKind::SourceOnly, 0});
  }
  for (const ScannedEntry& entry : comparison.destinationOnly) {
    differences.push_back(
        Difference{entry.name.text(), folder, 0, DifferenceKind::DestinationOnly, 0});
  }
  for (const auto& [sourceEntry, mirrorEntry] : comparison.pairs) {
    std::uint8_t changes = 0;
    if (sourceEntry.size != mirrorEntry.size) changes |= SizeChanged;
    if (TimesDiffer(sourceEntry.lastWriteTime, mirrorEntry.lastWriteTime, timePrecision,
                    timeBase)) {
      changes |= TimeChanged;
    }
    if (changes != 0) {
      differences.push_back(
          Difference{sourceEntry.name.text(), folder, 0, DifferenceKind::Changed, changes});
    }
  }
}

// Drops what only the mirror has where the source has a link whose target is missing, or a
// file whose data is only online: the target may only be unavailable for now (an unplugged
// drive), a cloud file is still the user's, and the mirror keeps its last copy until the
// entry is gone or can be read again.
void KeepEntriesOfMissingTargets(const DirectorySnapshot& source,
                                 std::vector<Difference>& differences) {
  std::unordered_set<FolderKey, FolderKeyHash> held;
  for (const SkippedEntry& entry : source.skipped) {
    if (entry.reason == SkipReason::LinkTargetMissing || entry.reason == SkipReason::OnlineOnly) {
      held.insert(FolderKey{entry.name, entry.folder});
    }
  }
  if (held.empty()) return;
  std::erase_if(differences, [&](const Difference& difference) {
    return difference.kind == DifferenceKind::DestinationOnly &&
           held.contains(FolderKey{difference.name, difference.folder});
  });
}

}  // namespace

std::vector<Difference> FindDifferences(const DirectorySnapshot& source,
                                        const DirectorySnapshot& destination,
                                        std::int64_t timePrecision, TimeBase timeBase) {
  const std::vector<std::int64_t> common = CommonFolders(source, destination);
  const std::unordered_set<std::int64_t> unreadable = UnreadableFolders(source, destination);
  std::vector<Difference> differences;
  AppendTopFolders(source, TopFoldersOnlyIn(source, common), DifferenceKind::SourceOnly, unreadable,
                   differences);
  AppendTopFolders(destination, TopFoldersOnlyIn(destination, common),
                   DifferenceKind::DestinationOnly, unreadable, differences);
  for (std::int64_t id : common) {
    if (!unreadable.empty() && unreadable.contains(id)) continue;
    AppendFileDifferences(
        id, CompareFiles(source.folders.at(id).directory, destination.folders.at(id).directory),
        timePrecision, timeBase, differences);
  }
  KeepEntriesOfMissingTargets(source, differences);
  return differences;
}

std::vector<std::int64_t> CommonFolders(const DirectorySnapshot& source,
                                        const DirectorySnapshot& destination) {
  std::vector<std::int64_t> common;
  common.reserve(std::min(source.folders.size(), destination.folders.size()));
  for (const FolderRecord& record : source.folders) {
    if (destination.folders.contains(record.id)) common.push_back(record.id);
  }
  std::sort(common.begin(), common.end());
  return common;
}

std::vector<std::int64_t> TopFoldersOnlyIn(const DirectorySnapshot& snapshot,
                                           const std::vector<std::int64_t>& common) {
  auto isCommon = [&](std::int64_t id) {
    return std::binary_search(common.begin(), common.end(), id);
  };
  DepthTable depths(snapshot);
  std::vector<std::pair<std::size_t, std::int64_t>> candidates;  // depth, id
  for (const FolderRecord& record : snapshot.folders) {
    if (!isCommon(record.id)) candidates.emplace_back(depths.depthOf(record.id), record.id);
  }
  std::sort(candidates.begin(), candidates.end());

  // Ancestors come first, so a folder's parent has always been decided when the folder is:
  // the walk stops at the parent (a hash look-up), and the whole pass stays linear.
  std::unordered_set<std::int64_t> oneSided;  // candidates already placed, kept or not
  std::vector<std::int64_t> top;
  for (const auto& [depth, id] : candidates) {
    bool belowTop = false;
    for (const FolderRecord* record = &snapshot.folders.at(id); record->parent != record->id;
         record = &snapshot.folders.at(record->parent)) {
      if (oneSided.contains(record->parent)) {
        belowTop = true;
        break;
      }
      if (isCommon(record->parent)) break;  // every ancestor of a common folder is common
    }
    oneSided.insert(id);
    if (!belowTop) top.push_back(id);
  }
  return top;
}

FileComparison CompareFiles(const Directory& source, const Directory& destination) {
  FileComparison comparison;
  const EntryList sourceFiles = source.files();
  const EntryList mirrorFiles = destination.files();
  comparison.pairs.reserve(std::min(sourceFiles.size(), mirrorFiles.size()));
  auto sourceEntry = sourceFiles.begin();
  auto mirrorEntry = mirrorFiles.begin();
  while (sourceEntry != sourceFiles.end() && mirrorEntry != mirrorFiles.end()) {
    const ScannedEntry sourceFile = *sourceEntry;
    const ScannedEntry mirrorFile = *mirrorEntry;
    const int order = CompareNames(sourceFile.name, mirrorFile.name);
    if (order <= 0) ++sourceEntry;
    if (order >= 0) ++mirrorEntry;
    if (order < 0) {
      comparison.sourceOnly.push_back(sourceFile);
    } else if (order > 0) {
      comparison.destinationOnly.push_back(mirrorFile);
    } else {
      comparison.pairs.emplace_back(sourceFile, mirrorFile);
    }
  }
  for (; sourceEntry != sourceFiles.end(); ++sourceEntry) {
    comparison.sourceOnly.push_back(*sourceEntry);
  }
  for (; mirrorEntry != mirrorFiles.end(); ++mirrorEntry) {
    comparison.destinationOnly.push_back(*mirrorEntry);
  }
  return comparison;
}

VolumeTraits WithSourceTimeRules(VolumeTraits mirror, const VolumeTraits& source) {
  mirror.timePrecision = std::max(mirror.timePrecision, source.timePrecision);
  if (source.timeBase == TimeBase::Local) mirror.timeBase = TimeBase::Local;
  return mirror;
}

bool TimesDiffer(FileTime sourceTime, FileTime destinationTime, std::int64_t precision,
                 TimeBase timeBase) {
  // The distance is taken unsigned, where it always fits: a signed difference of times at
  // opposite ends of the range would overflow.
  const std::int64_t later = std::max(sourceTime.ticks, destinationTime.ticks);
  const std::int64_t earlier = std::min(sourceTime.ticks, destinationTime.ticks);
  const std::uint64_t distance =
      static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
  const auto step = static_cast<std::uint64_t>(std::max<std::int64_t>(precision, 1));
  if (distance < step) return false;
  if (timeBase == TimeBase::Local) {
    constexpr auto kOneHour = static_cast<std::uint64_t>(kTicksPerHour);
    const std::uint64_t offHour = distance > kOneHour ? distance - kOneHour : kOneHour - distance;
    if (offHour < step) return false;
  }
  return true;
}

}  // namespace tessaleaf
