#include "store/backup_store.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "store/clock_check.h"

namespace tessaleaf {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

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
    // Made before the mirror moves on: a run cut off right after the rename has left the
    // history folder that restore needs to go back past it.
    const std::u16string history = historyFolder().path();
    const bool made = !CurrentPlatform().attributesOf(history);
    EnsureDirectory(history);
    try {
      CurrentPlatform().rename(newest.path(), mirror);
    } catch (const FileSystemError& error) {
      if (made) CurrentPlatform().removeAll(history);
      // Most often a program whose current folder lies inside the mirror: the user can end
      // that, and learns that the store is as the last run left it.
      throw std::runtime_error(
          "the mirror " + newest.pattern.format(newest.timestamp) + " cannot be renamed (" +
          error.reason() +
          "): a program that holds it or a folder inside it open (a console or a window whose "
          "current folder is there) must let it go; nothing in the store was changed");
    }
  }
  // A first run has nothing to save, so it makes no history folder.
  if (hasPreviousRun()) EnsureDirectory(historyFolder().path());
  settleZeroHistoryFolder();
}

void BackupStore::keepFoldersPrivate() {
  Platform& platform = CurrentPlatform();
  const std::u16string folders[] = {currentMirror().path(), JoinPath(root, historyFolderName),
                                    JoinPath(root, logsFolderName), JoinPath(root, u".tessaleaf")};
  for (const std::u16string& folder : folders) {
    if (!platform.attributesOf(folder)) continue;
    const std::string refused = platform.keepPrivate(folder);
    if (!refused.empty()) {
      logger.writeLine("Warning : the store's folders could not be made private (" + refused +
                       "): they keep the permissions they had");
      return;
    }
  }
}

void BackupStore::settleZeroHistoryFolder() {
  const std::u16string zero = DatedPath(zeroStamp, historyPattern,
                                        JoinPath(root, historyFolderName)).path();
  Platform& platform = CurrentPlatform();
  if (!platform.attributesOf(zero)) return;
  bool holds = false;
  const ListingResult listing =
      platform.listFolder(zero, [&holds](EntryInfo&&) { holds = true; });
  if (listing.status == ListingStatus::Complete && !holds) {
    platform.removeAll(zero);
    return;
  }
  // What it holds is kept as the history of a run before every run of the store, which
  // retention ages like any other and restore and --versions read.
  std::int64_t oldest = runStart.toUtcTicks();
  for (const Timestamp& name : RunNamesOfStore(root)) oldest = std::min(oldest, name.toUtcTicks());
  const DatedPath renamed(Timestamp::at(oldest - kTicksPerSecond, runStart.utcOffsetMinutes),
                          historyPattern, JoinPath(root, historyFolderName));
  platform.rename(zero, renamed.path());
  logger.writeLine("Warning : " + ToConsoleText(historyFolderName + u"\\" +
                                                FromUtf8(historyPattern.format(zeroStamp))) +
                   ", left by a first run that was cut off, holds entries : renamed " +
                   ToConsoleText(historyFolderName + u"\\" +
                                 FromUtf8(historyPattern.format(renamed.timestamp))));
}

NamePattern MirrorPattern() { return NamePattern("latest", ""); }

DatedPath BackupStore::currentMirror() const {
  return DatedPath(use == StoreUse::LookOnly ? previousRun_ : runStart, latestPattern, root);
}

DatedPath BackupStore::historyFolder() const {
  return DatedPath(previousRun_, historyPattern, JoinPath(root, historyFolderName));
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
