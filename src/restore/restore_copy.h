// Writing an entry of a worked-out state into the target folder.
#pragma once

#include <cstdint>
#include <string>

#include "restore/console_out.h"
#include "restore/recorded_files.h"
#include "restore/state_tree.h"

namespace tessaleaf {

struct CopyCounts {
  std::int64_t files = 0;
  std::int64_t folders = 0;
  std::int64_t failures = 0;  // entries not restored or restored with a doubt, one line each
  std::int64_t unchecked = 0;  // files restored that no run record vouches for
};

// Restores `node` (at `relativePath`, which starts with a backslash, or is empty for the
// source folder itself) to `target`: a file is copied with its last-write time, a folder is
// created and filled. The source folder itself fills `target` directly. A doubtful entry is
// reported on one line and left out unless its doubt allows it; a failed copy is reported on
// one line and the rest goes on. With `dryRun` nothing is written: each entry is listed as
// "RESTORE " and its relative path.
//
// Each file that `recorded` vouches for is taken only from the place the records put it, and
// its bytes are hashed as they are copied: a file that is not where the records put it, or
// whose content is not what its run wrote, is not restored (one line each; a damaged copy is
// removed from the target). Every file `recorded` holds that the state lacks is reported as
// missing. Files no record vouches for are restored and counted as unchecked.
CopyCounts RestoreEntry(const StateNode& node, const std::u16string& relativePath,
                        const std::u16string& target, bool dryRun,
                        const RecordedFiles& recorded, ConsoleOut& out);

// For an entry the state does not hold at all: one line for each file the records put at or
// below `relativePath`; gives how many.
std::int64_t ReportMissingEntry(const RecordedFiles& recorded, const std::u16string& relativePath,
                                ConsoleOut& out);

}  // namespace tessaleaf
