#include "recovery/leftover_copies.h"

#include <string>
#include <vector>

#include "actions/action.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "scan/snapshot.h"
#include "store/backup_store.h"
#include "store/layout.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

// A history folder's name comes from a run's clock, the mark from the same clock read a little
// later: allowance for a clock stepped between the two.
constexpr std::int64_t kNameSlackTicks = 2 * kTicksPerSecond;

bool RemoveOne(const std::u16string& path, const std::u16string& shown, Logger& logger) {
  try {
    CurrentPlatform().removeFile(path);
    return true;
  } catch (const FileSystemError& error) {
    logger.writeLine(FailureLine(kDeleteErrorLead, shown, error.reason()));
    return false;
  }
}

// Every temporary copy below `folder`, depth first without recursion; links not entered. Returns
// how many removals failed.
std::int64_t RemoveBelow(const std::u16string& folder, Logger& logger) {
  Platform& platform = CurrentPlatform();
  std::int64_t failed = 0;
  std::vector<std::u16string> pending{folder};
  while (!pending.empty()) {
    const std::u16string current = std::move(pending.back());
    pending.pop_back();
    std::vector<std::u16string> leftovers;
    platform.listFolder(current, [&](EntryInfo&& entry) {
      if (entry.name == u"." || entry.name == u"..") return;
      const bool isFolder = (entry.attributes & kAttributeDirectory) != 0;
      const bool isLink = (entry.attributes & kAttributeReparsePoint) != 0;
      if (isFolder && !isLink) {
        pending.push_back(JoinPath(current, entry.name));
      } else if (!isFolder && IsTemporaryCopyName(entry.name)) {
        leftovers.push_back(JoinPath(current, entry.name));
      }
    });
    for (const std::u16string& path : leftovers) {
      if (!RemoveOne(path, DisplayFormOf(path), logger)) ++failed;
    }
  }
  return failed;
}

}  // namespace

std::int64_t RemoveLeftoverCopies(const DirectorySnapshot& mirror, const BackupStore& store,
                                  const std::optional<UnfinishedEntries>& unfinished,
                                  Logger& logger) {
  std::int64_t failed = 0;
  for (const SkippedEntry& entry : mirror.skipped) {
    if (entry.reason != SkipReason::TemporaryCopyName) continue;
    const std::u16string relative = mirror.relativePathOf(entry.name, entry.folder);
    if (!RemoveOne(AppendRelativePath(mirror.rootPath, relative), relative, logger)) ++failed;
  }
  if (!unfinished) return failed;
  const std::int64_t unfinishedStart = unfinished->run.toUtcTicks();
  const std::vector<DatedPath> history =
      ListDatedEntries(HistoryFolder(store.root), HistoryPattern());
  const std::u16string own = store.historyFolder().path();
  // A run writes into the history folder named after the run before it: the newest folder
  // named before the unfinished run's start is the one it filled.
  std::size_t first = 0;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i].timestamp.toUtcTicks() < unfinishedStart - kNameSlackTicks) first = i;
  }
  for (std::size_t i = first; i < history.size(); ++i) {
    if (history[i].path() == own) continue;
    failed += RemoveBelow(history[i].path(), logger);
  }
  return failed;
}

}  // namespace tessaleaf
