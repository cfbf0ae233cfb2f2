// Checking a store against itself: every file that the state as of one run is made of, in the
// mirror and in history, read whole and compared with the content hash its run recorded.
//
// Where each file of that state lies, and what it held, comes from the run records: the
// mirror as of the run is what the records say the runs up to it wrote there (the last
// "hash" line of each file, removed again by a later action on it or on a folder above it);
// a file that a later run replaced or removed lies in the history folder that run saved into.
// A saved version that was copied has a "hash" line of its own, used when no run's mirror
// write vouches for it. A run without a record (an older build) may have changed anything, so
// what lies in the mirror from before it is vouched for by nothing. Files the state holds
// that no record vouches for are named as unchecked, never taken as good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "restore/console_out.h"
#include "restore/store_runs.h"

namespace tessaleaf {

struct VerifyCounts {
  std::int64_t checked = 0;  // files read and compared, damaged ones too
  std::uint64_t bytes = 0;   // bytes read
  std::int64_t damaged = 0;  // read, and not what was written
  std::int64_t missing = 0;  // gone, or unreadable
  std::int64_t unchecked = 0;
  std::vector<std::string> affectedRuns;  // names of the runs whose state a damage touches
};

// Told how far a verification got, for a status line: first what it is to read, then each
// piece read, and each file it is done with (read, or found missing) with the size its run
// recorded, which settles the pieces told of it.
class VerifyProgress {
 public:
  virtual ~VerifyProgress() = default;
  virtual void toRead(std::int64_t files, std::uint64_t bytes) = 0;
  virtual void piece(std::uint64_t bytes) = 0;
  virtual void fileDone(std::uint64_t recordedSize) = 0;
};

// Checks the state as of run `index` (which CanRestoreAsOf allows), at or below `entry`
// (components; empty for everything). Writes one line per damaged, missing, unreadable or
// unchecked file (and the read errors of the store's folders, counted as missing). Reads the
// store, never changes it. `progress`, when given, hears how far it got.
VerifyCounts VerifyStateAsOf(const StoreRuns& store, std::size_t index,
                             const std::vector<std::u16string>& entry, ConsoleOut& out,
                             VerifyProgress* progress);

}  // namespace tessaleaf
