// Copying a folder that is new in the mirror as the source scan saw it.
//
// A folder present in the source only is one ADD action, and a plain recursive copy of it
// would take everything below it: entries that the exclusion rules keep out of the backup,
// and, when the store lies inside the source, the store itself. Copying what the scan kept
// leaves both out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "actions/action.h"
#include "scan/snapshot.h"

namespace tessaleaf {

class Logger;

// The id of the folder `name` directly inside the folder `parent` of `snapshot`; nothing when
// the scan did not enter such a folder. Asks the snapshot's index, which hands out a new id
// for a folder no scan met (harmless: no snapshot holds it).
std::optional<std::int64_t> ScannedChildFolder(const DirectorySnapshot& snapshot,
                                               std::int64_t parent, const std::u16string& name);

// Creates `target` (its parent must exist; an existing folder is kept) and copies into it the
// files and folders that `source` holds for its folder `folder`, at every depth. Each file is
// copied as an `Add` action: a copy that fails writes its "   COPY ERROR : " line and the
// others are still copied; the result is `CopyFailed` when any failed. Folder creation
// failures raise FileSystemError ("create_directory"), as other failures of an action do.
// Folders are created plain, without the source folder's attributes. Main thread only.
ExecutionOutcome CopyScannedFolder(const DirectorySnapshot& source, std::int64_t folder,
                                   const std::u16string& target, Logger& logger);

}  // namespace tessaleaf
