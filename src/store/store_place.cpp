/*
 * Tells a store's own entries from other files by combining name tests with what is on disk.
 * StoreHoldingPath climbs from a path towards its root and asks IsStoreFolder about a parent only
 * when the name below it could be a store entry.
 */
#include "store/store_place.h"

#include <cstdint>
#include <set>

#include "platform/platform.h"
#include "store/backup_store.h"
#include "store/layout.h"

namespace tessaleaf {
namespace {

bool IsFolder(const std::u16string& path) {
  const std::optional<std::uint32_t> attributes = CurrentPlatform().attributesOf(path);
  return attributes && (*attributes & kAttributeDirectory) != 0;
}

bool HoldsMirror(const std::u16string& folder) {
  return !ListDatedEntries(folder, MirrorPattern()).empty();
}

}  // namespace

bool IsStoreFolder(const std::u16string& folder) {
  Platform& platform = CurrentPlatform();
  if (platform.exists(LockFilePath(folder))) return true;
  // Without a lock file, both signs are needed: a history folder alone doesn't make a store.
  return IsFolder(HistoryFolder(folder)) && HoldsMirror(folder);
}

std::optional<std::u16string> StoreHoldingPath(const std::u16string& path) {
  std::u16string inner = path;
  while (true) {
    const std::size_t separator = inner.find_last_of(u"\\/");
    if (separator == std::u16string::npos) return std::nullopt;
    std::u16string folder = inner.substr(0, separator);
    const std::u16string name = inner.substr(separator + 1);
    // Past the top of the path: a drive's root (C:, \\?\C:) or the prefix itself.
    if (folder.empty() || folder.back() == u':' || folder.back() == u'?' ||
        folder.back() == u'\\') {
      return std::nullopt;
    }
    // The name test comes first and spares disk access for ordinary names. For `D:\b\X\y`, where
    // only X is a store entry name, the second pass checks `D:\b`.
    if (!name.empty() && IsStoreEntryName(name) && IsStoreFolder(folder)) return folder;
    inner = std::move(folder);
  }
}

std::vector<std::u16string> StoreEntryNamesIn(const std::u16string& folder) {
  const std::vector<std::u16string> fixed = FixedEntryNames();
  // The set keeps a fixed name that is also found on disk from appearing twice, and returns the
  // names sorted.
  std::set<std::u16string> names(fixed.begin(), fixed.end());
  CurrentPlatform().listFolder(folder, [&names](EntryInfo&& entry) {
    if (IsStoreEntryName(entry.name)) names.insert(entry.name);
  });
  return {names.begin(), names.end()};
}

}  // namespace tessaleaf
