#include "recovery/unfinished_run.h"

#include <charconv>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/ticks.h"

namespace tessaleaf {
namespace {

constexpr std::string_view kMarkLead = "unfinished run ";
// What builds before run records wrote: the clock ticks at which the run began.
constexpr std::string_view kStartMarkLead = "unfinished run started at ";
// The note a finished run leaves. Not an empty file: the next run writes its mark over it in
// place, which needs no new space on the disk, so a run on a full disk still does what it can.
constexpr std::string_view kFinishedNote = "last run finished\n";

// The body of a note `lead` + body + "\n"; nothing when the note is not one.
std::optional<std::string_view> BodyOf(std::string_view note, std::string_view lead) {
  if (note.size() <= lead.size() + 1 || !note.starts_with(lead) || note.back() != '\n') {
    return std::nullopt;
  }
  return note.substr(lead.size(), note.size() - lead.size() - 1);
}

}  // namespace

std::optional<UnfinishedRun> FindUnfinishedRun(FolderLock& lock) {
  const std::string note = lock.note();
  if (note.empty() || note == kFinishedNote) return std::nullopt;
  if (const auto ticks = BodyOf(note, kStartMarkLead)) {
    std::int64_t start = 0;
    const auto [end, error] = std::from_chars(ticks->data(), ticks->data() + ticks->size(), start);
    if (error == std::errc() && end == ticks->data() + ticks->size()) {
      return UnfinishedRun{Timestamp::at(start - start % kTicksPerSecond, 0), false};
    }
    return UnfinishedRun{};
  }
  if (const auto name = BodyOf(note, kMarkLead)) {
    if (const std::optional<Timestamp> run = Timestamp::parse(*name)) {
      if (run->toString() == *name) return UnfinishedRun{*run, true};
    }
  }
  return UnfinishedRun{};
}

void MarkRunUnfinished(FolderLock& lock, const Timestamp& run) {
  if (FindUnfinishedRun(lock)) return;
  lock.writeNote(std::string(kMarkLead) + run.toString() + "\n");
}

void CarryUnfinishedMark(FolderLock& lock, const Timestamp& from, const Timestamp& to) {
  const std::optional<UnfinishedRun> mark = FindUnfinishedRun(lock);
  if (!mark || !mark->named || mark->run.toUtcTicks() != from.toUtcTicks()) return;
  lock.writeNote(std::string(kMarkLead) + to.toString() + "\n");
}

CarryMark CarryingMarkOf(FolderLock& lock) {
  return [&lock](const RunRename& rename) { CarryUnfinishedMark(lock, rename.from, rename.to); };
}

void MarkRunFinished(FolderLock& lock) { lock.writeNote(kFinishedNote); }

}  // namespace tessaleaf
