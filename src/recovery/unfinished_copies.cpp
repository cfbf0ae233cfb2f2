#include "recovery/unfinished_copies.h"

#include "log/logger.h"
#include "platform/platform.h"
#include "store/backup_store.h"
#include "store/layout.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

// The path a set or a map by path holds an item at.
const std::u16string& PathOf(const std::u16string& path) { return path; }
template <class Value>
const std::u16string& PathOf(const std::pair<const std::u16string, Value>& item) {
  return item.first;
}

// Takes `path` and everything below it out of `paths`.
template <class Paths>
void ForgetAtAndBelow(Paths& paths, const std::u16string& path) {
  paths.erase(path);
  const std::u16string below = path + u'\\';
  auto entry = paths.lower_bound(below);
  while (entry != paths.end() && PathOf(*entry).starts_with(below)) entry = paths.erase(entry);
}

// Marks `path`, and everything below it, as maybe cut off.
void Suspect(UnfinishedEntries& entries, const std::u16string& path) {
  ForgetAtAndBelow(entries.finished, path);
  ForgetAtAndBelow(entries.written, path);
  ForgetAtAndBelow(entries.paths, path);
  entries.paths.insert(path);
}

// Marks `path`, and everything below it, as finished and on disk.
void Settle(UnfinishedEntries& entries, const std::u16string& path) {
  ForgetAtAndBelow(entries.finished, path);
  ForgetAtAndBelow(entries.written, path);
  ForgetAtAndBelow(entries.paths, path);
  // Only needed below a folder that stays suspect.
  if (MayBeCutOff(entries, path)) entries.finished.insert(path);
}

// The entries whose version the run tried to save and could not: their replacements were
// held back and never ran, so the mirror still holds the version there.
std::set<std::u16string> VersionsNotSaved(const RunRecord& record) {
  std::set<std::u16string> unsaved;
  for (const RecordedAction& action : record.actions) {
    if (action.kind == RecordedKind::Save && action.end && *action.end != RecordedEnd::Done) {
      unsaved.insert(action.relativePath);
    }
  }
  return unsaved;
}

// Whether the mirror file at `path` below `mirrorRoot` holds, to the byte, what the records
// show a run wrote there: a copy that was whole when its run was cut off. A file that cannot be
// read is no proof.
bool StillAsWritten(const UnfinishedEntries& unfinished, const std::u16string& mirrorRoot,
                    const std::u16string& path) {
  const auto written = unfinished.written.find(path);
  if (written == unfinished.written.end()) return false;
  try {
    const Platform::HashedFile read =
        CurrentPlatform().hashFile(mirrorRoot + path, [](std::uint64_t) {});
    return read.size == written->second.size && read.hash == written->second.hash;
  } catch (const FileSystemError&) {
    return false;
  }
}

std::string RecopyLine(const Timestamp& run, std::size_t entries) {
  return "Interrupted run " + run.toString() + " left " + std::to_string(entries) +
         (entries == 1 ? " entry" : " entries") + " unfinished : copying them again";
}

}  // namespace

bool MayBeCutOff(const UnfinishedEntries& entries, const std::u16string& relativePath) {
  if (entries.everything) return true;
  std::u16string path = relativePath;
  for (;;) {
    if (entries.finished.contains(path)) return false;
    if (entries.paths.contains(path)) return true;
    const std::size_t cut = path.rfind(u'\\');
    if (cut == 0 || cut == std::u16string::npos) return false;
    path.resize(cut);
  }
}

void FoldRecord(const RunRecord& record, UnfinishedEntries& entries) {
  const std::set<std::u16string> unsaved = VersionsNotSaved(record);
  for (const RecordedAction& action : record.actions) {
    const bool copiesIntoMirror =
        action.kind == RecordedKind::Add || action.kind == RecordedKind::Replace;
    const bool finished = action.durable && action.end;
    if (!finished) {
      if (!copiesIntoMirror) continue;
      if (action.kind == RecordedKind::Replace && unsaved.contains(action.relativePath)) continue;
      Suspect(entries, action.relativePath);
      // The hash line comes once the file is whole at its place; a "synced" line after it
      // once it is on disk.
      for (const RecordedHash& hashed : action.hashes) {
        if (hashed.durable) {
          Settle(entries, hashed.relativePath);
        } else {
          entries.written[hashed.relativePath] = {hashed.size, hashed.hash};
        }
      }
      // A link is whole once made: a second name of a saved version, never a copy cut off.
      for (const RecordedLink& link : action.links) {
        if (link.durable) Settle(entries, link.relativePath);
      }
      continue;
    }
    switch (*action.end) {
      case RecordedEnd::Done:
        // Copied or removed in full, and on disk.
        if (action.kind != RecordedKind::Save) Settle(entries, action.relativePath);
        break;
      case RecordedEnd::Failed:
        if (!copiesIntoMirror) break;
        // What it copied is on disk, what failed may be cut off.
        Settle(entries, action.relativePath);
        for (const RecordedEntryFailure& failure : action.failures) {
          Suspect(entries, failure.relativePath);
        }
        break;
      case RecordedEnd::HeldBack:
      case RecordedEnd::Skipped:
        break;  // nothing written
    }
  }
}

UnfinishedEntries FindUnfinishedEntries(const std::u16string& root, const UnfinishedRun& mark) {
  UnfinishedEntries entries;
  entries.run = mark.run;
  if (!mark.named) {
    entries.everything = true;
    return entries;
  }
  const std::int64_t from = mark.run.toUtcTicks();
  for (const DatedPath& found : ListDatedEntries(RunRecordsFolder(root), RunRecordPattern())) {
    if (found.timestamp.toUtcTicks() < from) continue;
    std::optional<RunRecord> record;
    try {
      record = ParseRunRecord(CurrentPlatform().readFile(found.path()));
    } catch (const FileSystemError&) {
    }
    // Past damage, what the run began is unknown.
    if (!record || record->damage) {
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
                                                  std::int64_t timePrecision, TimeBase timeBase) {
  std::vector<Difference> recopies;
  if (!unfinished.everything && unfinished.paths.empty()) return recopies;
  for (const std::int64_t folder : CommonFolders(source, mirror)) {
    const FileComparison comparison =
        CompareFiles(source.folders.at(folder).directory, mirror.folders.at(folder).directory);
    for (const auto& [sourceEntry, mirrorEntry] : comparison.pairs) {
      // Files that differ are copied anyway.
      if (sourceEntry.size != mirrorEntry.size ||
          TimesDiffer(sourceEntry.lastWriteTime, mirrorEntry.lastWriteTime, timePrecision,
                      timeBase)) {
        continue;
      }
      if (MayBeCutOff(unfinished, mirror.relativePathOf(mirrorEntry.name, folder))) {
        recopies.push_back(
            Difference{sourceEntry.name.text(), folder, 0, DifferenceKind::Changed, 0});
      }
    }
  }
  return recopies;
}

std::vector<std::u16string> RecopyCutOffChanges(std::vector<Difference>& differences,
                                                const DirectorySnapshot& mirror,
                                                const UnfinishedEntries& unfinished) {
  std::vector<std::u16string> recopied;
  if (unfinished.everything || unfinished.paths.empty()) return recopied;
  for (Difference& difference : differences) {
    if (difference.kind != DifferenceKind::Changed || difference.changes == 0) continue;
    std::u16string path = mirror.relativePathOf(difference.name, difference.folder);
    if (!MayBeCutOff(unfinished, path)) continue;
    if (StillAsWritten(unfinished, mirror.rootPath, path)) continue;
    difference.changes = 0;
    recopied.push_back(std::move(path));
  }
  return recopied;
}

std::set<std::u16string> AddRecopies(const UnfinishedEntries& unfinished,
                                     const DirectorySnapshot& source,
                                     const DirectorySnapshot& mirror,
                                     const VolumeTraits& mirrorVolume,
                                     std::vector<Difference>& differences, Logger& logger) {
  std::set<std::u16string> recopied;
  for (std::u16string& path : RecopyCutOffChanges(differences, mirror, unfinished)) {
    recopied.insert(std::move(path));
  }
  for (Difference& recopy : RecopiesOfUnfinishedFiles(
           source, mirror, unfinished, mirrorVolume.timePrecision, mirrorVolume.timeBase)) {
    recopied.insert(mirror.relativePathOf(recopy.name, recopy.folder));
    differences.push_back(std::move(recopy));
  }
  if (!recopied.empty()) logger.writeLine(RecopyLine(unfinished.run, recopied.size()));
  return recopied;
}

}  // namespace tessaleaf
