// What a run tells of itself as it goes, in one place: the phase it has come to, and the work
// the phase has done out of the work it has to do. Two hear it: the log, which writes each
// phase's label and closes its line when the phase ends; and the status line, when one is
// shown, which shows the phase and its counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "actions/action.h"
#include "backup/copy_amount.h"
#include "platform/ticks.h"

namespace tessaleaf {

class Logger;
class ProgressMeter;
struct DirectorySnapshot;

// The phases of a run, in their order. Each has its log label and its status-line label.
enum class RunPhase {
  // "Scanning source... ", then the seconds its scan took; the status line counts the entries
  // it met. The two scans run at the same time, each timed from their common start.
  ScanningSource,
  // "Scanning destination... ", then the seconds its scan took; the entries it met, from the
  // start of both scans on.
  ScanningDestination,
  // "Searching for differences... ", then the seconds; no counts.
  SearchingForDifferences,
  // "Comparing contents... ", then the seconds; the files read on both sides and their bytes,
  // out of those to read (only with --compare-contents or --verify-source).
  ComparingContents,
  // "Saving copy of modified or removed data...", its line ended when the phase ends (copy
  // errors land on it); the files and bytes saved.
  SavingHistory,
  // "Executing : " on a line of its own, the listing after it. The status line shows the
  // deletions first, as "Deleting from mirror" with the entries removed, then the files and
  // bytes copied.
  UpdatingMirror,
  // "Applying retention policy" on a line of its own; the entries retention deletes.
  ApplyingRetention,
  // No line in the log: what the run wrote is put on disk ("Flushing to disk").
  Flushing,
};

// The one listener of a run's progress. Phases are started and counts told by the run's
// thread. Without a meter (no status line) only the log hears it, and counting costs nothing.
class RunProgress {
 public:
  // `logger` and `meter` (may be null) must outlive the object.
  RunProgress(Logger& logger, ProgressMeter* meter);
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // Starts `phase` with no counts beyond entries met (a scan): the status line's phase first,
  // so that the line drawn after the log's label names it, then the label.
  void startPhase(RunPhase phase);
  // Starts the saving of history (RunPhase::SavingHistory) over the versions that `actions`
  // save (`savesVersion`) out of `mirror`, the scan of the mirror: their files and bytes are
  // the totals the counts go towards; when they hold no file (empty folders), their entries.
  // Each action that saves a version is told to `actionDone` once done with.
  void startVersionSaves(const std::vector<Action>& actions, const DirectorySnapshot& mirror);
  // Starts the mirror's update (RunPhase::UpdatingMirror) over `actions` in the order they
  // run (deletions first): while its deletions run, the entries `mirror`, the scan of the
  // mirror, holds at and below each deleted path, out of those of them all; then the copies
  // (`Add` and `Replace`), counted as `startVersionSaves` counts saves, out of `source`. Each
  // action is told to `actionDone` once done with.
  void startMirrorUpdate(const std::vector<Action>& actions, const DirectorySnapshot& source,
                         const DirectorySnapshot& mirror);
  // Starts the content check (RunPhase::ComparingContents) over the files to be read on both
  // sides, `toRead` (each file's size counted once for each side): the totals the counts go
  // towards. Each file is told to `fileCompared` once done with, the bytes before that to
  // `bytesCopied` as they are read.
  void startContentCheck(const CopyAmount& toRead);
  // A file of the content check is done with (read on both sides, or not, when a side could
  // not be read): `bytes`, its size for each side it was to be read on, settle what
  // `bytesCopied` told of it.
  void fileCompared(std::int64_t bytes);
  // Ends the phase's log line where the phase has one to end: the seconds since its label and
  // "s" for a timed phase, the line's end for the saving of history; nothing for the others,
  // nor for a phase already ended (a run stopped part-way ends the phase it stopped in).
  void endPhase();
  // The two scans begin now: each one's phase counts the entries its scan meets, and times
  // it, from now on. They run at the same time, so the destination's phase starts late.
  void scansBegin();
  // Ends a scan's phase with the seconds from the scans' beginning to `ended` (the platform's
  // clock ticks): when its scan ended, as the run learnt it.
  void endScanPhase(ClockTime ended);
  // The phase started last.
  RunPhase phase() const { return phase_; }

  // The count a scan adds the entries it meets to; null without a status line.
  std::atomic<std::int64_t>* entryCounter();
  // The count the scan of `scan` (ScanningSource or ScanningDestination) adds the entries it
  // meets to, from before its phase starts on: its phase shows them all. Null without a
  // status line.
  std::atomic<std::int64_t>* scanCounter(RunPhase scan);

  // For the folder copy of the action under way, in a copy phase: the files of one folder are
  // done with, `files` of them holding `bytes` as the scan saw them. Nothing without a status
  // line.
  void folderFilesCopied(std::int64_t files, std::int64_t bytes);
  // For the action under way, in a copy phase: a file of `bytes` was linked, not copied. It is
  // done with at once, and its bytes leave the total: none of them is copied.
  void fileLinked(std::int64_t bytes);
  // Bytes of a file whose copy is still under way, in pieces as they are written; settled
  // when the file's folder or action is counted, so nothing is counted twice. Any thread.
  void bytesCopied(std::int64_t bytes);
  // An action of a copy phase is done with (copied or not: a failed copy is done with too):
  // what of it the folder copy did not report yet is counted, so that the counts end at the
  // totals and nothing is counted twice.
  void actionDone(const Action& action);

  // For a phase that learns what it has to do once started (retention): `entries` to do, the
  // status line counting towards them from now on. Nothing changes for none.
  void entriesToDo(std::int64_t entries);
  // One more of the entries to do is done with (removed, or failed to be).
  void entryDone();

 private:
  Logger& logger_;
  ProgressMeter* meter_;
  RunPhase phase_ = RunPhase::ScanningSource;
  ClockTime phaseStart_;  // when the phase's label was written
  // The entries met by the scans of the source and of the mirror, which run at the same time
  // from `scansBegun_` on.
  std::atomic<std::int64_t> scanned_[2] = {0, 0};
  ClockTime scansBegun_;
  bool ended_ = true;  // the phase's log line is ended
  // Starts `phase` with the meter counting towards `toRead` when it holds a file, else as
  // startPhase says.
  void startPhase(RunPhase phase, const CopyAmount& toRead);
  void startCopyCounts(const std::vector<Action>& actions);
  // Whether the phase copies what `action` names: its saved version while saving history,
  // else the action itself (`Add` and `Replace`).
  bool copies(const Action& action) const;

  const DirectorySnapshot* copiedFrom_ = nullptr;   // the copy phase's scan
  const DirectorySnapshot* removedFrom_ = nullptr;  // the scan of the mirror, while deleting
  std::int64_t deletionsLeft_ = 0;
  bool savingVersions_ = false;                  // the phase copies the actions' saved versions
  bool countingEntries_ = false;                 // a copy phase that copies no file counts entries
  const std::vector<Action>* copies_ = nullptr;  // what the copy counts start from
  CopyAmount reported_;                          // by the folder copy of the action under way
};

}  // namespace tessaleaf
