// The temporary copies that runs cut off part-way left in the store: files of the program's
// own, never data of the user's, so they are removed without a listing line or a saved copy.
#pragma once

#include <cstdint>
#include <optional>

#include "recovery/unfinished_copies.h"

namespace tessaleaf {

class BackupStore;
class Logger;

// Removes the temporary copies (IsTemporaryCopyName) that `mirror`, the scan of the store's
// mirror, set aside, and those in the history folders that the runs since `unfinished.run` (the
// earliest run that did not finish) may have been writing into: every history folder named at
// or after it, and the newest one before it. Without `unfinished` no history folder is
// searched. Links are never followed. A removal that fails writes one "   DELETE ERROR : " line
// naming the file (relative to the mirror, or as a path in the store); the rest goes on. Returns
// how many failed. Main thread only; not in a dry run.
std::int64_t RemoveLeftoverCopies(const DirectorySnapshot& mirror, const BackupStore& store,
                                  const std::optional<UnfinishedEntries>& unfinished,
                                  Logger& logger);

}  // namespace tessaleaf
