#include "store/retention.h"

#include <cstddef>

#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "store/backup_store.h"

namespace tessaleaf {
namespace {

constexpr std::int64_t kTicksPerHour = 36'000'000'000;

std::int32_t AgeInHours(const Timestamp& entry, const Timestamp& runStart) {
  return static_cast<std::int32_t>((runStart.toUtcTicks() - entry.toUtcTicks()) / kTicksPerHour);
}

}  // namespace

void ApplyRetention(const RetentionPolicy& policy, const BackupStore& store, Logger& logger,
                    RetentionMode mode) {
  const std::vector<DatedPath> history =
      ListDatedEntries(JoinPath(store.root, store.historyFolderName), store.historyPattern);
  PruneDatedEntries(history, policy, store.runStart, &logger, mode);
  const std::vector<DatedPath> logs =
      ListDatedEntries(JoinPath(store.root, store.logsFolderName), store.logPattern);
  PruneDatedEntries(logs, policy, store.runStart, nullptr, mode);
}

void PruneDatedEntries(const std::vector<DatedPath>& entries, const RetentionPolicy& policy,
                       const Timestamp& runStart, Logger* logger, RetentionMode mode) {
  const std::int64_t count = static_cast<std::int64_t>(entries.size());
  std::vector<const DatedPath*> selected;
  for (std::int64_t i = 0; i < count; ++i) {
    const DatedPath& entry = entries[static_cast<std::size_t>(i)];
    const bool expired = policy.maxAgeHours < AgeInHours(entry.timestamp, runStart);
    const bool amongNewest = policy.keepNewest >= count - i;
    if (expired && !amongNewest) selected.push_back(&entry);
  }
  for (const DatedPath* entry : selected) {
    if (logger) {
      logger->write("Deleting " + ToConsoleText(FromUtf8(entry->pattern.format(entry->timestamp))) +
                    "\n");
    }
    if (mode == RetentionMode::Delete) CurrentPlatform().removeAll(entry->path());
  }
}

}  // namespace tessaleaf
