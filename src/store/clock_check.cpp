#include "store/clock_check.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "platform/ticks.h"
#include "store/backup_store.h"
#include "store/layout.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

// The note of a repair under way (RepairNotePath) is the first thing it writes, the last it
// removes.
constexpr std::string_view kNoteLead = "renaming ";
constexpr std::string_view kNoteMiddle = " to ";

std::optional<Timestamp> ExactStamp(std::string_view text) {
  const std::optional<Timestamp> stamp = Timestamp::parse(std::string(text));
  if (!stamp || stamp->toString() != text) return std::nullopt;
  return stamp;
}

// The rename a note holds; nothing for a note cut off while it was written.
std::optional<RunRename> RenameIn(std::string_view note) {
  if (!note.starts_with(kNoteLead) || !note.ends_with('\n')) return std::nullopt;
  note.remove_prefix(kNoteLead.size());
  note.remove_suffix(1);
  const std::size_t middle = note.find(kNoteMiddle);
  if (middle == std::string_view::npos) return std::nullopt;
  const std::optional<Timestamp> from = ExactStamp(note.substr(0, middle));
  const std::optional<Timestamp> to = ExactStamp(note.substr(middle + kNoteMiddle.size()));
  if (!from || !to) return std::nullopt;
  return RunRename{*from, *to};
}

// On disk before the first rename: a cut after it leaves a note that says what is left to do.
void WriteRepairNote(const std::u16string& root, const RunRename& rename) {
  EnsureDirectory(OwnFolder(root));
  const std::unique_ptr<AppendFile> note = CurrentPlatform().createAppendFile(RepairNotePath(root));
  note->append(std::string(kNoteLead) + rename.from.toString() + std::string(kNoteMiddle) +
               rename.to.toString() + "\n");
  note->sync();
  CurrentPlatform().syncFileSystemOf(root);
}

// Every step may have been done before: each is skipped where it finds its work done.
void FinishRepair(const std::u16string& root, const RunRename& rename, const CarryMark& carryMark) {
  carryMark(rename);
  RenameRunEntries(root, rename.from, rename.to);
  CurrentPlatform().syncFileSystemOf(root);
  CurrentPlatform().removeFile(RepairNotePath(root));
}

}  // namespace

ClockCheck CheckClock(const std::vector<Timestamp>& runNames, const Timestamp& start,
                      std::int64_t retentionTicks) {
  ClockCheck check;
  for (const Timestamp& name : runNames) {
    if (!check.newest || name.toUtcTicks() > check.newest->toUtcTicks()) check.newest = name;
  }
  if (!check.newest) return check;
  const std::int64_t now = start.toUtcTicks();
  const std::int64_t newest = check.newest->toUtcTicks();
  if (now > newest) {
    check.standing = now - newest > retentionTicks ? ClockStanding::FarAhead : ClockStanding::InOrder;
    return check;
  }
  check.standing = ClockStanding::Behind;
  // A clock set back lands among the runs of the last weeks, which lie after it; only one run
  // far ahead of a clock that follows every other run says that this run's clock is the
  // right one. A name one second before this run must still follow every other run.
  if (newest - now <= retentionTicks) return check;
  bool anyBefore = false;
  for (const Timestamp& name : runNames) {
    const std::int64_t ticks = name.toUtcTicks();
    if (ticks == newest) continue;
    if (ticks >= now - kTicksPerSecond) return check;
    anyBefore = true;
  }
  if (anyBefore) check.standing = ClockStanding::NewestRunAhead;
  return check;
}

std::vector<Timestamp> RunNamesOfStore(const std::u16string& root) {
  const std::int64_t zero = Timestamp{}.toUtcTicks();
  std::vector<Timestamp> names;
  for (const DatedFolder& dated : DatedFoldersOf(root)) {
    for (const DatedPath& entry : ListDatedEntries(dated.folder, dated.pattern)) {
      if (entry.timestamp.toUtcTicks() != zero) names.push_back(entry.timestamp);
    }
  }
  return names;
}

void RenameRunEntries(const std::u16string& root, const Timestamp& from, const Timestamp& to) {
  Platform& platform = CurrentPlatform();
  const std::int64_t ticks = from.toUtcTicks();
  for (const DatedFolder& dated : DatedFoldersOf(root)) {
    for (const DatedPath& entry : ListDatedEntries(dated.folder, dated.pattern)) {
      if (entry.timestamp.toUtcTicks() != ticks) continue;
      const std::u16string renamed = DatedPath(to, dated.pattern, dated.folder).path();
      if (platform.attributesOf(renamed)) continue;
      platform.rename(entry.path(), renamed);
    }
  }
}

void RepairRunNames(const std::u16string& root, const RunRename& rename,
                    const CarryMark& carryMark) {
  WriteRepairNote(root, rename);
  FinishRepair(root, rename, carryMark);
}

std::optional<RunRename> CutRepairOf(const std::u16string& root) {
  std::string note;
  try {
    note = CurrentPlatform().readFile(RepairNotePath(root));
  } catch (const FileSystemError&) {
    return std::nullopt;
  }
  return RenameIn(note);
}

std::optional<RunRename> FinishCutRepair(const std::u16string& root, const CarryMark& carryMark) {
  Platform& platform = CurrentPlatform();
  const std::u16string note = RepairNotePath(root);
  if (!platform.attributesOf(note)) return std::nullopt;
  const std::optional<RunRename> rename = CutRepairOf(root);
  if (!rename) {
    platform.removeFile(note);
    return std::nullopt;
  }
  FinishRepair(root, *rename, carryMark);
  return rename;
}

}  // namespace tessaleaf
