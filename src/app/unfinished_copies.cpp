/*
 * Finds the mirror files that earlier runs may have left cut off and turns them into differences,
 * so that they are copied again. The run records from the marked run on are folded one by one into
 * a set of suspect paths, which is then matched against the files that look equal in both
 * snapshots. Where the records cannot tell, the whole mirror becomes suspect, which costs extra
 * copies but does not pass over a damaged file.
 */
#include "app/unfinished_copies.h"

#include "platform/platform.h"
#include "store/backup_store.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

// Takes `path` and everything below it out of `paths`.
void ForgetAtAndBelow(std::set<std::u16string>& paths, const std::u16string& path) {
  paths.erase(path);
  // The separator keeps "\docs2" in the set when "\docs" is forgotten. Because the set is sorted,
  // the paths starting with "\docs\" stand next to each other, and the loop can stop at the first
  // that does not match.
  const std::u16string below = path + u'\\';
  auto entry = paths.lower_bound(below);
  while (entry != paths.end() && entry->starts_with(below)) entry = paths.erase(entry);
}

// Whether `path` or a folder above it is in `paths`.
bool HeldAtOrAbove(const std::set<std::u16string>& paths, std::u16string path) {
  // Tries "\docs\sub\a.txt", then "\docs\sub", then "\docs"; the separator at position 0 ends the
  // climb.
  for (;;) {
    if (paths.contains(path)) return true;
    const std::size_t cut = path.rfind(u'\\');
    if (cut == 0 || cut == std::u16string::npos) return false;
    path.resize(cut);
  }
}

}  // namespace

void FoldRecord(const RunRecord& record, UnfinishedEntries& entries) {
  for (const RecordedAction& action : record.actions) {
    const bool copiesIntoMirror =
        action.kind == RecordedKind::Add || action.kind == RecordedKind::Replace;
    // An end alone is not enough: unless the action is also durable, what it wrote may not have
    // reached the disk.
    const bool finished = action.durable && action.end;
    if (!finished) {
      // An unfinished `Save` or `Delete` writes no file content into the mirror, so it makes
      // nothing suspect.
      if (copiesIntoMirror) entries.paths.insert(action.relativePath);
      continue;
    }
    // A `Save` clears nothing even when done, since it concerns the history copy and not the
    // mirror's file.
    switch (*action.end) {
      case RecordedEnd::Done:
        // Copied or removed in full, and on disk.
        if (action.kind != RecordedKind::Save) ForgetAtAndBelow(entries.paths, action.relativePath);
        break;
      case RecordedEnd::Failed:
        if (!copiesIntoMirror) break;
        // What it copied is on disk, what failed may be cut off.
        ForgetAtAndBelow(entries.paths, action.relativePath);
        // Has to follow the forgetting, which would otherwise erase these paths again. If "\docs"
        // failed only at "\docs\b.txt", that one path stays suspect.
        for (const RecordedEntryFailure& failure : action.failures) {
          entries.paths.insert(failure.relativePath);
        }
        break;
      case RecordedEnd::HeldBack:
      case RecordedEnd::Skipped:
        // Earlier suspicion about the path stays, because the mirror's file was not rewritten.
        break;  // nothing written
    }
  }
}

UnfinishedEntries FindUnfinishedEntries(const std::u16string& root, const UnfinishedRun& mark) {
  UnfinishedEntries entries;
  entries.run = mark.run;
  // Without a name there is no run to start reading from.
  if (!mark.named) {
    entries.everything = true;
    return entries;
  }
  const std::int64_t from = mark.run.toUtcTicks();
  for (const DatedPath& found : ListDatedEntries(RunRecordsFolder(root), RunRecordPattern())) {
    // The marked run's own record is not skipped, as its time equals `from`.
    if (found.timestamp.toUtcTicks() < from) continue;
    // Stays empty when the file cannot be read, and is then treated like a damaged record.
    std::optional<RunRecord> record;
    try {
      record = ParseRunRecord(CurrentPlatform().readFile(found.path()));
    } catch (const FileSystemError&) {
    }
    // Past damage, what the run began is unknown.
    if (!record || record->damage) {
      // Later records need not be read: they could only change `paths`, which no longer matters
      // once everything is suspect.
      entries.everything = true;
      return entries;
    }
    FoldRecord(*record, entries);
  }
  return entries;
}

std::vector<Difference> RecopiesOfUnfinishedFiles(const DirectorySnapshot& source,
                                                  const DirectorySnapshot& mirror,
                                                  const UnfinishedEntries& unfinished,
                                                  std::int64_t timePrecision,
                                                  TimeBase timeBase) {
  std::vector<Difference> recopies;
  // With nothing suspect, the walk over all common folders is spared.
  if (!unfinished.everything && unfinished.paths.empty()) return recopies;
  for (const std::int64_t folder : CommonFolders(source, mirror)) {
    const FileComparison comparison =
        CompareFiles(*source.folders.at(folder).directory, *mirror.folders.at(folder).directory);
    for (const auto& [sourceEntry, mirrorEntry] : comparison.pairs) {
      // Files that differ are copied anyway.
      if (sourceEntry->size != mirrorEntry->size ||
          TimesDiffer(sourceEntry->lastWriteTime, mirrorEntry->lastWriteTime, timePrecision,
                      timeBase)) {
        continue;
      }
      // `everything` is tested first, so paths are built only when the set has to be searched.
      if (unfinished.everything ||
          HeldAtOrAbove(unfinished.paths, mirror.relativePathOf(mirrorEntry->name, folder))) {
        recopies.push_back(Difference{sourceEntry->name, folder, 0, DifferenceKind::Changed, 0});
      }
    }
  }
  return recopies;
}

}  // namespace tessaleaf
