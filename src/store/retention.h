// Keeping the store's history folders and run logs from growing without end.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "time/dated_path.h"
#include "time/timestamp.h"

namespace tessaleaf {

class BackupStore;
class Logger;

struct RetentionPolicy {
  std::int32_t maxAgeHours = 720;  // an entry must be older than this many whole hours
  std::int32_t keepNewest = 1;     // this many newest entries of a folder always stay
};

// Whether retention removes what it selects. A dry run changes nothing in the store's
// history, so it only lists what a real run would delete.
enum class RetentionMode {
  Delete,
  ListOnly,
};

// When each of `entries` began to age: an archived log is as old as the run it names.
std::vector<Timestamp> AgedByName(const std::vector<DatedPath>& entries);

// When each history folder of `entries` (oldest first) began to age. history\P holds what the
// run after P replaced or removed, so its versions left the mirror when that run started: the
// time of the next history folder. The folder this run fills, `filledNow` (history\P of the
// store's previous run), began at `runStart` wherever its name sorts, and so does the newest.
std::vector<Timestamp> AgedByFillingRun(const std::vector<DatedPath>& entries,
                                        const Timestamp& filledNow, const Timestamp& runStart);

// Told, in `RetentionMode::Delete`, how many history folders and logs retention is to remove
// once it has chosen them (`planned`, before the first removal, also when it is none), then of
// each once removed or failed (`removed`): a status line counts them. Either may be empty.
struct RetentionCounts {
  std::function<void(std::int64_t entries)> planned;
  std::function<void()> removed;
};

// Applies `policy` to the history folders of `store`, aged from the run that filled them, with a
// "Deleting " line for each one selected, then to its archived log files, aged by their own
// names, silently; then removes, silently, the run records of runs older than every history
// folder left. Ages are counted up to the store's `runStart`. A removal that fails writes
// one "   DELETE ERROR : " line naming the entry that stayed and the reason, and retention goes
// on with the next; returns the failure lines it wrote (0 when everything went), a carried
// hashes file found damaged among them. `counts` is told what it removes. Raises StopRequest
// before an entry once a stop is requested: what is removed is gone whole, the rest stays for
// the next run. Main thread only.
std::int64_t ApplyRetention(const RetentionPolicy& policy, const BackupStore& store, Logger& logger,
                            RetentionMode mode, const RetentionCounts& counts = {});

// Selects from `entries` (oldest first, as ListDatedEntries gives them) those older than
// `policy.maxAgeHours` whole hours at `runStart`, counted from their `agingStarts` (one per
// entry), that are not among the `policy.keepNewest` newest; the whole selection is made before
// anything is removed. Then, oldest first, writes "Deleting " and the entry's name as one line
// when `logger` is not null, and in `RetentionMode::Delete` removes the entry with everything
// below it. A removal that fails writes, when `failures` is not null, one line:
// "   DELETE ERROR : ", the entry's name (with the path below it of what stayed), " : " and the
// reason; the next entry is still removed. Returns false when any removal failed.
bool PruneDatedEntries(const std::vector<DatedPath>& entries, const RetentionPolicy& policy,
                       const std::vector<Timestamp>& agingStarts, const Timestamp& runStart,
                       Logger* logger, RetentionMode mode, Logger* failures = nullptr);

}  // namespace tessaleaf
