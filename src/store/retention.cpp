#include "store/retention.h"

#include <cstddef>

#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "store/backup_store.h"

namespace tessaleaf {
namespace {

constexpr std::int64_t kTicksPerHour = 36'000'000'000;

std::int32_t AgeInHours(const Timestamp& since, const Timestamp& runStart) {
  return static_cast<std::int32_t>((runStart.toUtcTicks() - since.toUtcTicks()) / kTicksPerHour);
}

}  // namespace

std::vector<Timestamp> AgedByName(const std::vector<DatedPath>& entries) {
  std::vector<Timestamp> starts;
  starts.reserve(entries.size());
  for (const DatedPath& entry : entries) starts.push_back(entry.timestamp);
  return starts;
}

std::vector<Timestamp> AgedByFillingRun(const std::vector<DatedPath>& entries,
                                        const Timestamp& filledNow, const Timestamp& runStart) {
  std::vector<Timestamp> starts;
  starts.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A clock that was wrong once can leave this run's folder anywhere in the order.
    const bool fillingNow = entries[i].timestamp.toUtcTicks() == filledNow.toUtcTicks();
    const bool newest = i + 1 == entries.size();
    starts.push_back(fillingNow || newest ? runStart : entries[i + 1].timestamp);
  }
  return starts;
}

void ApplyRetention(const RetentionPolicy& policy, const BackupStore& store, Logger& logger,
                    RetentionMode mode) {
  const std::vector<DatedPath> history =
      ListDatedEntries(JoinPath(store.root, store.historyFolderName), store.historyPattern);
  PruneDatedEntries(history, policy,
                    AgedByFillingRun(history, store.previousRun(), store.runStart),
                    store.runStart, &logger, mode);
  const std::vector<DatedPath> logs =
      ListDatedEntries(JoinPath(store.root, store.logsFolderName), store.logPattern);
  PruneDatedEntries(logs, policy, AgedByName(logs), store.runStart, nullptr, mode);
}

void PruneDatedEntries(const std::vector<DatedPath>& entries, const RetentionPolicy& policy,
                       const std::vector<Timestamp>& agingStarts, const Timestamp& runStart,
                       Logger* logger, RetentionMode mode) {
  const std::int64_t count = static_cast<std::int64_t>(entries.size());
  std::vector<const DatedPath*> selected;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t index = static_cast<std::size_t>(i);
    const bool expired = policy.maxAgeHours < AgeInHours(agingStarts[index], runStart);
    const bool amongNewest = policy.keepNewest >= count - i;
    if (expired && !amongNewest) selected.push_back(&entries[index]);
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
