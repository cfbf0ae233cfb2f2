// An entry as the user typed it, read against the source folder the runs backed up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "restore/store_runs.h"

namespace tessaleaf {

// The entry `typed` (the components of what the user wrote) as a path below the source
// folder. A path written from the source folder down ("\docs\a.txt") is that path. The file's
// full path on the machine the runs backed up ("/home/me/docs/a.txt", "C:\Users\me\docs\a.txt",
// "\\?\C:\...", "\\server\share\...") loses the part that names the source folder, as a run's
// record names it ("source" line): the longest such folder of any run, letter case ignored for
// a Windows path. A record whose source is not a full path (older builds recorded the folder as
// it was typed, maybe relative to a current folder no longer known) names no folder to take
// away.
std::vector<std::u16string> EntryBelowSource(const StoreRuns& store,
                                             const std::vector<std::u16string>& typed);

// The source folder of the newest run whose record names it as it was typed, relative to a
// current folder no longer known, so that a full path cannot be read against it; nothing when
// no record does.
std::optional<std::u16string> RelativeSource(const StoreRuns& store);

}  // namespace tessaleaf
