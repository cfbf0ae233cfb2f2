// The destination directory as a store: the mirror folder latest_T, one history folder per
// earlier run in history\, and the run logs in logs\ (every name: store/layout.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/layout.h"
#include "time/dated_path.h"
#include "time/timestamp.h"

namespace tessaleaf {

class Logger;

// Whether a run may change the store. A dry run looks only: it works out the same names and
// lines as a real run and leaves the destination exactly as it found it.
enum class StoreUse {
  Update,
  LookOnly,
};

// One run's view of the store. Built by the run driver once the destination is known to
// exist; lives for the run. Owns no handles and caches no listing: every path is worked out
// again when asked for. Every operation runs on the main thread and raises FileSystemError
// on a file-system failure, undoing nothing done before it.
class BackupStore {
 public:
  // Makes sure root\history and root\logs exist ("create_directory" on failure); a look-only
  // store creates nothing. `logger` must outlive the store.
  BackupStore(std::u16string rootPath, const Timestamp& start, Logger& log,
              StoreUse storeUse = StoreUse::Update);

  // Writes "Destination sub-folder : " and this run's mirror name; gives the newest mirror
  // folder (by the moment its name stands for) this run's name, or creates an empty one when
  // there is none; sets `previousRun` (zeroStamp when there was no mirror) and, when there
  // was a mirror, makes sure the history folder for it exists (a first run saves nothing and
  // makes none). Older mirror folders keep their names. A history folder named after
  // zeroStamp, which first runs of older builds made and left behind when cut off, is removed
  // when empty, and otherwise renamed one second before the oldest run of the store, with a
  // warning line. Raises "rename", "create_directory" or "remove_all". Called once, before
  // scanning. A look-only store writes the same line and sets `previousRun`, but renames and
  // creates nothing.
  void open();

  // Makes the store's own folders (the mirror, `history`, `logs` and `.tessaleaf`, each where
  // it exists; not the store's folder itself, which may be a drive's root) reachable only by
  // the account that runs the program, SYSTEM and Administrators, as Platform::keepPrivate
  // does. When the account lacks the rights, writes one warning line and changes nothing
  // more; never raises. Called after `open` by a run that changes the store.
  void keepFoldersPrivate();

  // root\latest_T with T the run's start: the mirror this run scans and updates. In a
  // look-only store the mirror keeps its name, so this is root\latest_P, P `previousRun`;
  // with no previous mirror it names nothing, and its scan finds an empty mirror.
  DatedPath currentMirror() const;
  // root\history\P with P `previousRun`: where this run saves what it replaces or removes.
  // A look-only store does not make it, nor a first run (P is zeroStamp: nothing to save).
  DatedPath historyFolder() const;

  // Whether the store held a mirror when `open` looked: then a real run keeps this run's
  // history folder, even when nothing is saved into it.
  bool hasPreviousRun() const { return previousRun_.toUtcTicks() != zeroStamp.toUtcTicks(); }

  const Timestamp& previousRun() const { return previousRun_; }

  const Timestamp zeroStamp{};  // stands for "no previous mirror"
  const std::u16string root;  // the destination, in extended-length form
  Logger& logger;
  const Timestamp runStart;
  const StoreUse use;

 private:
  void settleZeroHistoryFolder();

  Timestamp previousRun_;  // all zero until `open`
};

// The entries of `folder`, files and folders alike, whose names `pattern` recognises, oldest
// first by the moment their names stand for (entries of one moment in no set order). Names
// that are not valid UTF-16 (a lone surrogate) cannot be recognised and are skipped. A folder
// that is missing, or whose listing fails even part-way, gives an empty list: a partial list
// could make retention take an old entry for the newest. Never raises.
std::vector<DatedPath> ListDatedEntries(const std::u16string& folder, const NamePattern& pattern);
// The same, and `failure` set to the system's reason when the folder is there but its listing
// failed (the list is then empty); a missing folder is none.
std::vector<DatedPath> ListDatedEntries(const std::u16string& folder, const NamePattern& pattern,
                                        std::string& failure);

// Makes sure the folder `path` exists, creating that one level when it is not a folder
// (its parent must exist). Raises FileSystemError "create_directory".
void EnsureDirectory(const std::u16string& path);

}  // namespace tessaleaf
