// The runs of a store, as its folders and logs show them, and which of them can be restored.
//
// A run leaves up to four traces: its record .tessaleaf\runs\T.record, its archived log
// logs\log_T.txt, the mirror latest_T while it is the newest run, and history\T, made by the
// run after it for what that run replaced or removed. The record tells what the run did with
// exact names, even when it was cut off; the log is read for runs of builds that kept no
// record, and for runs whose record shows no end, to tell a record cut off with its run from
// one that lost its end to damage. Retention removes old logs, records and history folders.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "restore/run_actions.h"
#include "store/record_reader.h"
#include "store/clock_check.h"
#include "time/timestamp.h"

namespace tessaleaf {

struct StoreRun {
  Timestamp timestamp;
  std::string name;             // the time as the store writes it
  bool hasLog = false;          // logs\log_T.txt exists
  bool hasRecord = false;       // it has a record; `actions` then come from it, unless damaged
  bool hasHistory = false;      // history\T exists
  bool isMirror = false;        // latest_T is the newest mirror
  // What it did: from the record, else from the log when it could be read.
  std::optional<RunActions> actions;
  std::shared_ptr<const RunRecord> record;  // as read, when `hasRecord`
  std::string logError;         // why an existing log could not be read
  // What is wrong with its record, as "is damaged at line 7 (...)", "cannot be read (...)" or
  // "ends after line 9, before ..."; empty when it is whole or only its tail is torn. Undoing
  // the run needs its whole record; `actions` then come from its archived log when it has one.
  std::string recordDamage;
  std::size_t recordLines = 0;  // the lines of its record that could be read
};

struct StoreRuns {
  std::u16string root;
  std::vector<StoreRun> runs;    // oldest first
  std::optional<std::size_t> mirror;  // index of the run the newest mirror is named after
  std::string mirrorName;             // the time in the newest mirror's folder name, as written
  // A wrong-clock repair that a cut left half done: the run's entries of either name are read
  // as the run of the new one, as the next backup run renames them all.
  std::optional<RunRename> cutRepair;

  // The run an entry of the store named after `entry` belongs to.
  Timestamp runOf(const Timestamp& entry) const;
  std::u16string mirrorPath() const;
  std::u16string historyPath(std::size_t run) const;
};

// Lists the store at `root` (in the program's path form) and reads every record and log into
// what each run did. Never raises: an unreadable log is recorded in `logError`, an unreadable
// record in `recordDamage`, and so is every run's record when the records' folder cannot be
// listed.
StoreRuns ReadStoreRuns(const std::u16string& root);

// Whether the state as of run `index` can be worked out; when it cannot, why not.
struct Restorability {
  bool possible = false;
  std::string reason;  // empty when possible
};

Restorability CanRestoreAsOf(const StoreRuns& store, std::size_t index);

// Whether a run moved the mirror on (took it over under its own name), so that the next run
// saved into history\T. A dry run of an older build did that too, but left history\T empty,
// so missing it loses nothing.
bool MovedMirrorOn(const StoreRun& run);

// Whether a run is a dry run by its log (a run without a readable log is not known to be one).
bool IsDryRun(const StoreRun& run);

// The index of the writer of history\T for run `index`: the run after it that moved the
// mirror on; nothing when none did.
std::optional<std::size_t> HistoryWriterOf(const StoreRuns& store, std::size_t index);

}  // namespace tessaleaf
