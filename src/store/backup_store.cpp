#include "store/backup_store.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

// The UTF-8 form of a listed name; nothing for a name no pattern can match.
std::optional<std::string> NameAsUtf8(const std::u16string& name) {
  try {
    return ToUtf8(name);
  } catch (const std::range_error&) {
    return std::nullopt;
  }
}

}  // namespace

BackupStore::BackupStore(std::u16string rootPath, const Timestamp& start, Logger& log,
                         StoreUse storeUse)
    : root(std::move(rootPath)), logger(log), runStart(start), use(storeUse) {
  if (use == StoreUse::LookOnly) return;
  EnsureDirectory(JoinPath(root, historyFolderName));
  EnsureDirectory(JoinPath(root, logsFolderName));
}

void BackupStore::open() {
  logger.writeLine("Destination sub-folder : " +
                   ToConsoleText(FromUtf8(latestPattern.format(runStart))));
  const std::vector<DatedPath> found = ListDatedEntries(root, latestPattern);
  if (use == StoreUse::LookOnly) {
    previousRun_ = found.empty() ? zeroStamp : found.back().timestamp;
    return;
  }
  const std::u16string mirror = currentMirror().path();
  if (found.empty()) {
    previousRun_ = zeroStamp;
    CurrentPlatform().createFolder(mirror);
  } else {
    const DatedPath& newest = found.back();
    previousRun_ = newest.timestamp;
    CurrentPlatform().rename(newest.path(), mirror);
  }
  EnsureDirectory(historyFolder().path());
}

NamePattern MirrorPattern() { return NamePattern("latest", ""); }

DatedPath BackupStore::currentMirror() const {
  return DatedPath(use == StoreUse::LookOnly ? previousRun_ : runStart, latestPattern, root);
}

DatedPath BackupStore::historyFolder() const {
  return DatedPath(previousRun_, historyPattern, JoinPath(root, historyFolderName));
}

void BackupStore::finish() {
  if (use == StoreUse::LookOnly) return;
  if (!hasPreviousRun()) {
    CurrentPlatform().removeAll(historyFolder().path());
  }
}

std::vector<DatedPath> ListDatedEntries(const std::u16string& folder, const NamePattern& pattern) {
  std::vector<DatedPath> entries;
  const ListingResult listing = CurrentPlatform().listFolder(folder, [&](EntryInfo&& entry) {
    const std::optional<std::string> name = NameAsUtf8(entry.name);
    if (name && pattern.matches(*name)) {
      entries.emplace_back(pattern.timestampOf(*name), pattern, folder);
    }
  });
  if (listing.status != ListingStatus::Complete) return {};
  std::stable_sort(entries.begin(), entries.end(), [](const DatedPath& a, const DatedPath& b) {
    return a.timestamp.toUtcTicks() < b.timestamp.toUtcTicks();
  });
  return entries;
}

void EnsureDirectory(const std::u16string& path) {
  const std::optional<std::uint32_t> attributes = CurrentPlatform().attributesOf(path);
  if (attributes && (*attributes & kAttributeDirectory)) return;
  CurrentPlatform().createFolder(path);
}

}  // namespace tessaleaf
