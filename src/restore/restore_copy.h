// Writing an entry of a worked-out state into the target folder.
#pragma once

#include <cstdint>
#include <string>

#include "restore/console_out.h"
#include "restore/state_tree.h"

namespace tessaleaf {

struct CopyCounts {
  std::int64_t files = 0;
  std::int64_t folders = 0;
  std::int64_t failures = 0;  // entries not restored or restored with a doubt, one line each
};

// Restores `node` (at `relativePath`, which starts with a backslash, or is empty for the
// source folder itself) to `target`: a file is copied with its last-write time, a folder is
// created and filled. The source folder itself fills `target` directly. A doubtful entry is
// reported on one line and left out unless its doubt allows it; a failed copy is reported on
// one line and the rest goes on. With `dryRun` nothing is written: each entry is listed as
// "RESTORE " and its relative path.
CopyCounts RestoreEntry(const StateNode& node, const std::u16string& relativePath,
                        const std::u16string& target, bool dryRun, ConsoleOut& out);

}  // namespace tessaleaf
