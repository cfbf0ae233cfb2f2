// The checks a backup run makes before it touches the store: every refusal, and every warning
// that needs nothing of the store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/run_mode.h"
#include "backup/settings.h"
#include "platform/platform.h"

namespace tessaleaf {

class Logger;

// What the checks hand on to the run they cleared.
struct Clearance {
  // The destination's lock, held from now on; null in a dry run on a destination without the
  // lock file, which no run has used as a store yet.
  std::unique_ptr<FolderLock> lock;
  std::vector<std::u16string> userRules;  // of the rules file; empty without one
  // Where the store lies in the source, as the listing writes a relative path (\backup\store),
  // when the destination is a folder inside the source; empty when the two lie apart.
  std::u16string storeInSource;
  std::u16string storePath;  // the destination with links, "." and ".." resolved
  // The source with links, "." and ".." resolved: the whole path the run's record names.
  std::u16string sourcePath;
};

// Checks, in this order, and refuses the run with one "Error : " line at the first that fails:
// the source, then the destination must be a directory ("missing" or "is not a directory"
// otherwise); the destination must not lie inside a store's own entries; the rules file, when
// given, must be read whole (RulesFileError raised otherwise, naming the file and, for text
// that is not UTF-8, the line); source and destination must not overlap (a destination inside
// the source is left out of the source scan); a source that is a store must not go into a
// destination that holds entries but is no store (two paths swapped); the destination's lock
// must be free (a dry run takes it only where its file exists); the source must be the folder
// that the store's newest record naming a whole source names (compared as the source's file
// system compares names, or as the same folder reached by another path), unless
// `sourceMoved`, and none such is no refusal; the source must not list empty, nor be all
// excluded by the rules, while the newest mirror holds entries, unless `allowEmptySource`. Then writes "DRY RUN" for a dry run, one
// line for a source said to have moved from the store's, one for each rule that cannot mean
// what it looks like, and one for a store inside the source and for a source that is itself a
// store.
//
// Changes nothing in the destination but the lock file that a run other than a dry run
// creates where it is missing. Gives nothing when the run is refused. Raises RulesFileError,
// and FileSystemError when the lock cannot be tried. Main thread only.
std::optional<Clearance> Preflight(const Settings& settings, RunMode mode, Logger& logger);

}  // namespace tessaleaf
