// One backup run, from the directory checks to the archived log: one object holds the run's
// state, and its steps, each in a file of its own where it is more than a few functions, read
// in the order of the run's phases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "actions/action.h"
#include "actions/saved_version_links.h"
#include "actions/unsaved_versions.h"
#include "backup/copy_amount.h"
#include "backup/run_mode.h"
#include "backup/run_outcome.h"
#include "backup/run_progress.h"
#include "backup/settings.h"
#include "backup/store_flush.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "recovery/log_claim.h"
#include "recovery/unfinished_copies.h"
#include "scan/differences.h"
#include "scan/name_clashes.h"
#include "scan/scanner.h"
#include "scan/snapshot.h"
#include "store/backup_store.h"
#include "store/clock_check.h"
#include "store/record_format.h"
#include "time/timestamp.h"

namespace tessaleaf {

class DirectoryIndex;
class Logger;
class ProgressMeter;
class RunRecordWriter;
struct FilterSet;

// What a run could not do and left for the next one, each counted in the lines that name it.
struct Shortfalls {
  std::int64_t scanErrors = 0;       // "   SCAN ERROR : ", and a content check's "   READ ERROR : "
  std::int64_t unsavedVersions = 0;  // "   COPY ERROR : " of a version not saved (the changes
                                     // held back for it, "   SKIPPED : ", are not counted again)
  std::int64_t copyErrors = 0;       // "   COPY ERROR : " of a copy into the mirror
  std::int64_t nameClashes = 0;      // "   NAME CLASH : "
  std::int64_t removalErrors = 0;    // "   DELETE ERROR : " in the mirror, of a leftover copy,
                                     // and retention's failure lines
  std::int64_t filesLeftOut = 0;     // "   SKIPPED ENTRY : " of a file named as a temporary copy
  std::int64_t sourceFindings = 0;   // --verify-source: the files and entries it names
  // A file an interrupted run may have left cut off was not copied again: the store stays
  // marked, so that the next run tries again.
  bool recopiesPending = false;

  // All the lines counted above.
  std::int64_t failures() const;
  // CompletedWithFailures when any line was counted, Completed otherwise.
  RunOutcome outcome() const;
};

// One run: brings the mirror in the store at `settings.destinationPath` in line with
// `settings.sourcePath`, saving what it overwrites or removes into the history folder first,
// applies retention and archives the run's log in the store. A dry run writes the same lines
// (retention's "Deleting " lines included) and leaves the destination exactly as it found it:
// it compares the source with the newest mirror where it stands, executes no action, renames,
// creates and deletes nothing, archives no log, and creates no lock file. While exclusion
// rules are in force, a folder new to the mirror is copied as the scan saw it, so that what
// the rules keep out (the store itself, when it lies inside the source) stays out of the
// mirror.
//
// Before anything in the destination changes, every refusal and warning of Preflight. Then the
// run's name must come after every run the store holds (mirror, history folder, log): a start
// within a few seconds before the newest is waited for, a clock further behind gives the name
// one second after the newest, a warning line, and a retention that deletes nothing. Once the
// lock is held, a claim beside the temporary log names the store and the run, until the run
// returns (not in a dry run); after `open`, the logs that earlier runs on this store were
// killed before archiving are archived (not in a dry run).
//
// Every line goes through `logger`. An error raised by a called part (FileSystemError,
// RulesFileError, ...) before the store is built is not caught. Once the store is built, a
// std::exception ends the run where it was raised, with one "Error : " line and the run's log
// archived (not in a dry run); nothing is undone. Main thread only.
//
// A request to stop (StopRequested) is heeded at the next safe point once the store is open:
// between two folders of a scan or two files of a content check, and between two actions or two
// files of the saving of history, the mirror's update and retention. What runs then finishes;
// what has not begun is left for the next run, as a kill at that moment would leave it (the
// record names every action begun before it ran, and the versions saved are on disk before the
// mirror changes). The run ends with its totals, an "Interrupted : " line saying where it
// stopped and what the next run does, the record's "interrupted" end and its archived log, and
// gives Interrupted; the store stays marked as changing, as after a kill.
//
// Every run that opened the store, except --verify-source, writes a "Totals : " line and a
// "Failures : " line before its last ("Done in ", "Interrupted : ", "Error : "): the mirror's
// entries added, replaced and deleted, the files and bytes copied into it, the versions saved;
// then the failure lines and the exit status the run ends with. A dry run gives what a real run
// would do. The record ends with the same counts.
//
// The run tells its phases and counts to one listener (RunProgress), which writes the phases'
// lines through `logger` and, when `meter` is given, starts each phase in it and counts into
// it: entries met by each scan, then files and bytes saved into history and copied into the
// mirror, out of the totals the scans give. Without a meter, the run counts nothing.
class BackupRun {
 public:
  // `settings`, `logger` and `meter` (may be null) must outlive the run. The run's clock
  // starts here.
  BackupRun(const Settings& settings, Logger& logger, ProgressMeter* meter = nullptr);
  ~BackupRun();
  BackupRun(const BackupRun&) = delete;
  BackupRun& operator=(const BackupRun&) = delete;

  // Performs the run, once; the destination's lock is held until the object is destroyed.
  RunOutcome run();

 private:
  // The run's name in the store, and whether its clock can be trusted to age the store's
  // entries.
  struct Name {
    Timestamp start;
    bool retentionHeld = false;
    // The far-ahead run this run renamed, or finished renaming: a log it left unarchived is
    // archived under the new name.
    std::optional<RunRename> repaired;
  };

  // The run's actions, one per difference, in difference order until sorted for execution.
  struct Actions {
    std::vector<Action> list;
    std::size_t saves = 0;  // how many save a version first
  };

  // The one question every step asks that would change something: a dry run changes nothing.
  bool dryRun() const { return mode_ == RunMode::DryRun; }

  // The steps, in the order of the run. Each is defined in the file named after it
  // (preflight.cpp, run_name.cpp, scan_phase.cpp, content_check.cpp, history_phase.cpp,
  // mirror_phase.cpp, finish.cpp), the short ones in backup_run.cpp.

  // Every refusal and warning made before the store is touched (Preflight); false when the run
  // is refused. The lock is held from then on.
  bool preflight();
  // Names the run after every run the store holds (`name_`), with its warning lines: waits for
  // the next second, takes the name after a newest run ahead of the clock, or repairs the names
  // of a run whose clock was far ahead (and finishes such a repair that a cut left). Raises
  // FileSystemError from a repair.
  void nameRun();
  // Claims the temporary log for this store and run (LogClaim); not in a dry run.
  void claimLog();
  // Reads what the runs since the earliest unfinished one may have left cut off
  // (`unfinished_`), then marks the store as changed by this run (not in a dry run). Raises
  // FileSystemError ("lock_note").
  void markStoreChanging();
  // Builds the store's view for this run's name (`store_`), which makes sure its history and
  // logs folders exist (not in a dry run). Raises FileSystemError ("create_directory").
  void buildStore();
  // The steps from `openStore` to the "Done in" line. A std::exception ends them where it was
  // raised, with one "Error : " line, and gives Stopped.
  RunOutcome runOnStore();
  // Begins the record and puts it on disk, opens the store (the mirror takes the run's name,
  // which the record then holds), makes the store's folders private and archives the logs of
  // runs killed before they could (neither in a dry run).
  void openStore();
  // Scans the source and the mirror (`source_`, `mirror_`) as the mirror's file system keeps
  // names and times (`mirrorVolume_`), with a line per folder not read, entry left out and name
  // the mirror cannot hold; removes the temporary copies cut-off runs left (not in a dry run)
  // and records the folders not read.
  void scan();
  // The differences of sizes and times (`differences_`), the files copied again after
  // unfinished runs (`recopied_`), and the content check when asked for.
  void compare();
  // Adds a difference, and a "   CONTENT DIFFERS : " line, for each file whose size and time
  // match but whose contents differ; a "   READ ERROR : " line for each that cannot be read.
  void checkContents();
  // For --verify-source: one line per entry the mirror lacks or holds at another size or time,
  // the two totals, and a failure when either is not zero.
  void reportSourceCheck();
  // Makes the actions (`actions_`) and finds the files they add that the mirror can link to the
  // versions they save (`links_`); saves into the history folder the versions they replace or
  // remove, then puts them on disk (`unsaved_` names those it could not save).
  void saveHistory();
  // Lists every action and carries it out on the mirror (listing only, in a dry run), each in
  // the record before it runs, then flushes the store.
  void updateMirror();
  // Applies the retention policy, unless the run's clock cannot age the store's entries
  // (retention lists only, in a dry run).
  void applyRetention();
  // The count of cloud files left out, then the "Done in" line.
  void reportOnlineOnlyFiles();
  // The files the mirror got as links to their saved versions instead of copies, and their
  // bytes, when there are any; in a dry run, those it would link.
  void reportLinkedFiles();
  void writeTotalTime();
  // The "Totals : " and "Failures : " lines of a run that ends with `outcome` (see above); none
  // for --verify-source, nor for a dry run stopped at a request.
  void reportTotals(RunOutcome outcome);
  // The "Interrupted : " line of a run stopped at a request: where it stopped, and what the
  // next run does.
  void reportInterruption();
  // What the run did, or a dry run would do, its failure lines included.
  RecordedTotals totals() const;
  // Ends the record with `outcome`, archives the run's log, flushes the store, and clears the
  // store's mark when nothing is left suspect; gives `outcome`, or Stopped when the record's
  // end could not be written. Raises what archiving the log raises: the log and its claim are
  // then kept for the next run. Nothing in a dry run.
  RunOutcome finish(RunOutcome outcome);

  // Parts of the steps.
  // When each of the two scans ended, by the run's clock.
  struct ScanEnds {
    std::optional<ClockTime> source;
    std::optional<ClockTime> mirror;
    // Waits until `end` (one of the two) is known, noting the other's too if it comes first.
    void waitFor(TwoTreeScan& scans, const std::optional<ClockTime>& end);
  };
  void takeSourceScan(TwoTreeScan& scans, ScanEnds& ends);
  void takeMirrorScan(TwoTreeScan& scans, ScanEnds& ends);
  void reportScanErrors(const DirectorySnapshot& snapshot);
  void reportSkippedEntries();
  NameClashes findNamesTheMirrorCannotHold();
  void recordScanErrors();
  void makeActions();
  ExecutionHooks countedHooks(ExecutionHooks hooks);
  void makeSavedVersionsDurable();
  // The "Error : " line of an error that stopped the run where it was raised.
  void reportError(const std::exception& error);

  const Settings& settings_;
  const RunMode mode_;
  Logger& logger_;
  RunProgress progress_;
  const ClockTime clockStart_;  // the platform's clock when the run began
  const Timestamp startedAt_;   // the moment the run began, as its name would give it

  // Held from preflight until the run's object is gone; null in a dry run on a destination
  // where no run has made the lock file yet.
  std::unique_ptr<FolderLock> lock_;
  std::vector<std::u16string> userRules_;  // of the rules file; empty without one
  std::u16string storeInSource_;           // where the store lies in the source; empty when apart
  std::u16string storePath_;               // the destination with its links resolved
  std::u16string sourceFullPath_;          // the source with its links resolved, as recorded

  Name name_;
  std::optional<std::string> storeId_;
  // Destroyed before the lock is released, so a claim found by a run holding the lock is
  // always one a dead run left.
  std::optional<LogClaim> claim_;
  // What the runs since the earliest that did not finish may have left cut off; nothing when
  // every earlier run finished.
  std::optional<UnfinishedEntries> unfinished_;
  std::optional<BackupStore> store_;
  StoreFlush flush_;
  std::unique_ptr<RunRecordWriter> record_;  // null in a dry run
  Shortfalls shortfalls_;
  // What the run did, for its totals: the mirror's actions carried out (a change held back is
  // not), the files copied into the mirror, the versions saved; and how many actions of each
  // list it was done with, for the line of a run stopped part-way.
  struct Done {
    RecordedTotals changes;  // its entries added, replaced and deleted only
    std::int64_t mirrorActions = 0;
    CopyAmount copied;
    std::int64_t versionsSaved = 0;
    std::int64_t versionSaves = 0;
  } done_;

  VolumeTraits mirrorVolume_;  // the traits of the mirror's file system, its time step measured
  DirectorySnapshot source_;
  DirectorySnapshot mirror_;
  std::vector<Difference> differences_;  // let go of once the actions are made
  std::set<std::u16string> recopied_;    // files copied again after an unfinished run
  std::int64_t differingContents_ = 0;   // files the content check found differing
  // What the actions join their paths to, held as long as the actions: the mirror's update
  // copies from the source into the mirror, its versions are saved from the mirror into its
  // history folder.
  ActionRoots mirrorRoots_;
  ActionRoots historyRoots_;
  Actions actions_;
  // The files the mirror gets as links to the versions the run saves, found with the actions.
  std::optional<SavedVersionLinks> links_;
  UnsavedVersions unsaved_;  // the versions the run could not save
};

}  // namespace tessaleaf
