#include "store/unfinished_run.h"

#include <charconv>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tessaleaf {
namespace {

constexpr std::string_view kMarkLead = "unfinished run started at ";
// The note a finished run leaves. Not an empty file: the next run writes its mark over it in
// place, which needs no new space on the disk, so a run on a full disk still does what it can.
constexpr std::string_view kFinishedNote = "last run finished\n";

std::string MarkFor(std::int64_t startTicks) {
  return std::string(kMarkLead) + std::to_string(startTicks) + "\n";
}

}  // namespace

std::optional<std::int64_t> UnfinishedRunStart(FolderLock& lock) {
  const std::string note = lock.note();
  if (note.empty() || note == kFinishedNote) return std::nullopt;
  std::int64_t start = 0;
  if (note.size() <= kMarkLead.size() + 1 || note.compare(0, kMarkLead.size(), kMarkLead) != 0 ||
      note.back() != '\n') {
    return 0;
  }
  const char* first = note.data() + kMarkLead.size();
  const char* last = note.data() + note.size() - 1;
  const auto [end, error] = std::from_chars(first, last, start);
  if (error != std::errc() || end != last) return 0;
  return start;
}

void MarkRunUnfinished(FolderLock& lock, std::int64_t startTicks) {
  if (UnfinishedRunStart(lock)) return;
  lock.writeNote(MarkFor(startTicks));
}

void MarkRunFinished(FolderLock& lock) { lock.writeNote(kFinishedNote); }

}  // namespace tessaleaf
