// Telling a store's own entries from the user's files, for folders the user may not have
// meant: a destination inside the source, inside a store, or a source that is a store.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaleaf {

// Whether the folder `folder` is a store: it holds the lock file, or a mirror folder and a
// history folder. Never raises.
bool IsStoreFolder(const std::u16string& folder);

// When `path` (resolved, in the program's path form) lies inside one of a store's own entries
// (its mirror, history, logs or records), the folder of that store; nothing otherwise. A
// folder of the user's own beside the store's entries is no part of the store. Never raises.
std::optional<std::u16string> StoreHoldingPath(const std::u16string& path);

// The names of the store's own entries now in `folder` (IsStoreEntryName of layout.h), with
// FixedEntryNames always among them. Never raises.
std::vector<std::u16string> StoreEntryNamesIn(const std::u16string& folder);

}  // namespace tessaleaf
