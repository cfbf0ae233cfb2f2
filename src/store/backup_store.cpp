#include "store/backup_store.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "log/log_vocabulary.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "store/clock_check.h"

namespace tessaleaf {

BackupStore::BackupStore(std::u16string rootPath, const Timestamp& start, Logger& log,
                         StoreUse storeUse)
    : root(std::move(rootPath)), logger(log), runStart(start), use(storeUse) {
  if (use == StoreUse::LookOnly) return;
  EnsureDirectory(HistoryFolder(root));
  EnsureDirectory(LogsFolder(root));
}

void BackupStore::open() {
  logger.writeLine(log_vocabulary::kDestinationLead +
                   ToConsoleText(MirrorName(runStart.toString())));
  const std::vector<DatedPath> found = ListDatedEntries(root, MirrorPattern());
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
  const std::u16string folders[] = {currentMirror().path(), HistoryFolder(root), LogsFolder(root),
                                    OwnFolder(root)};
  for (const std::u16string& folder : folders) {
    if (!platform.attributesOf(folder)) continue;
    if (const std::optional<std::string> refused = platform.keepPrivate(folder)) {
      logger.writeLine("Warning : the store's folders could not be made private (" + *refused +
                       "): they keep the permissions they had");
      return;
    }
  }
}

void BackupStore::settleZeroHistoryFolder() {
  const std::u16string zero = HistoryOfRun(root, zeroStamp).path();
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
  const DatedPath renamed =
      HistoryOfRun(root, Timestamp::at(oldest - kTicksPerSecond, runStart.utcOffsetMinutes));
  platform.rename(zero, renamed.path());
  logger.writeLine("Warning : " + ToConsoleText(HistoryPlace(zeroStamp.toString())) +
                   ", left by a first run that was cut off, holds entries : renamed " +
                   ToConsoleText(HistoryPlace(renamed.timestamp.toString())));
}

DatedPath BackupStore::currentMirror() const {
  return MirrorOfRun(root, use == StoreUse::LookOnly ? previousRun_ : runStart);
}

DatedPath BackupStore::historyFolder() const { return HistoryOfRun(root, previousRun_); }

std::vector<DatedPath> ListDatedEntries(const std::u16string& folder, const NamePattern& pattern) {
  std::string failure;
  return ListDatedEntries(folder, pattern, failure);
}

std::vector<DatedPath> ListDatedEntries(const std::u16string& folder, const NamePattern& pattern,
                                        std::string& failure) {
  std::vector<DatedPath> entries;
  const ListingResult listing = CurrentPlatform().listFolder(folder, [&](EntryInfo&& entry) {
    // A name that is not valid UTF-16 (a lone surrogate) is no dated name.
    const std::optional<std::string> name = TryToUtf8(entry.name);
    if (name && pattern.matches(*name)) {
      entries.emplace_back(pattern.timestampOf(*name), pattern, folder);
    }
  });
  if (listing.status == ListingStatus::Failed) failure = listing.reason;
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
