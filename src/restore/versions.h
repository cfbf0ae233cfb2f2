// Every copy the store holds of one entry: the mirror's and those in history folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paths/name_case.h"
#include "platform/entry_info.h"
#include "platform/ticks.h"
#include "restore/store_runs.h"

namespace tessaleaf {

struct EntryVersion {
  std::size_t run;             // index of the run as of which the copy is the entry's state
  bool inMirror = false;
  EntryInfo info;              // its size, last-write time and attributes
  std::u16string location;     // relative to the store root: latest_T\... or history\T\...
  std::string doubt;           // why the copy may be incomplete; empty when nothing is known
};

// Newest first. `entry` holds the components of names, matched as `names` says: exactly, or
// regardless of letter case where the store's volume ignores it.
std::vector<EntryVersion> FindVersions(const StoreRuns& store,
                                       const std::vector<std::u16string>& entry,
                                       NameCase names = NameCase::Sensitive);

// The entry at `components` below `folder`, by name as `names` says (a listing per level, so
// that letter case counts on every file system unless `names` ignores it). Nothing when it is
// missing, when it or a folder on the way is a link (never followed in a store), or when it is
// a temporary copy.
std::optional<EntryInfo> FindExactEntry(const std::u16string& folder,
                                        const std::vector<std::u16string>& components,
                                        NameCase names = NameCase::Sensitive);

// A last-write time (100-nanosecond units since 1601) as local time in the store's name form,
// such as 2024-03-05T142530+0100.
std::string LastWriteText(FileTime time);

}  // namespace tessaleaf
