/*
 * Tells two listeners how a run advances: the log, and a status-line meter that may be null. Each
 * start method records the phase, sets up the meter, writes the log label and marks the log line
 * open; endPhase or endScanPhase then closes that line once. In between, the counting calls go to
 * the meter alone. The two copy phases keep pointers to the caller's snapshots, and the mirror
 * update may keep one to its action list, so these must stay alive and in place while actionDone
 * is still being called.
 */
#include "backup/run_progress.h"

#include <algorithm>

#include "cli/elapsed_time.h"
#include "log/log_vocabulary.h"
#include "log/logger.h"
#include "platform/platform.h"
#include "progress/progress_meter.h"

namespace tessaleaf {
namespace {

// The status line's name of each phase.
const char* StatusLabel(RunPhase phase) {
  switch (phase) {
    case RunPhase::ScanningSource:
      return "Scanning source";
    case RunPhase::ScanningDestination:
      return "Scanning destination";
    case RunPhase::SearchingForDifferences:
      return "Searching for differences";
    case RunPhase::ComparingContents:
      return "Comparing contents";
    case RunPhase::SavingHistory:
      return "Saving history";
    case RunPhase::UpdatingMirror:
      return "Updating mirror";
    case RunPhase::ApplyingRetention:
      return "Applying retention";
    case RunPhase::Flushing:
      break;
  }
  return "Flushing to disk";
}

// Replaces the phase's own label while the mirror update deletes; startCopyCounts puts "Updating
// mirror" back once the copies begin.
constexpr char kDeletingLabel[] = "Deleting from mirror";

// The phases whose log line endPhase completes with seconds. WriteLabel leaves their line open, so
// the two lists must agree.
bool IsTimed(RunPhase phase) {
  return phase == RunPhase::ScanningSource || phase == RunPhase::ScanningDestination ||
         phase == RunPhase::SearchingForDifferences || phase == RunPhase::ComparingContents;
}

// A phase that counts the entries it meets, with no known end.
bool IsScan(RunPhase phase) {
  return phase == RunPhase::ScanningSource || phase == RunPhase::ScanningDestination;
}

// The phase's label in the log: completed later on the same line for a timed phase and for the
// saving of history, a line of its own for the others.
void WriteLabel(RunPhase phase, Logger& logger) {
  switch (phase) {
    case RunPhase::ScanningSource:
      logger.write(log_vocabulary::kScanningLead);
      return;
    case RunPhase::ScanningDestination:
      logger.write("Scanning destination... ");
      return;
    case RunPhase::SearchingForDifferences:
      logger.write("Searching for differences... ");
      return;
    case RunPhase::ComparingContents:
      logger.write("Comparing contents... ");
      return;
    case RunPhase::SavingHistory:
      logger.write("Saving copy of modified or removed data...");
      return;
    case RunPhase::UpdatingMirror:
      logger.writeLine(log_vocabulary::kExecutingLine);
      return;
    case RunPhase::ApplyingRetention:
      logger.writeLine(log_vocabulary::kRetentionLine);
      return;
    case RunPhase::Flushing:
      return;
  }
}

bool IsCopy(const Action& action) {
  return action.kind == ActionKind::Add || action.kind == ActionKind::Replace;
}

// What a deletion removes, as the mirror's scan saw it: at least the one entry it names.
std::int64_t DeletedEntries(const DirectorySnapshot& mirror, const Action& action) {
  // startMirrorUpdate sums this for the total and actionDone adds it per deletion, so both must
  // use the same snapshot. With 12 entries at one path and none found at another, the total is 12
  // + 1 = 13, and the two deletions add up to it.
  return std::max<std::int64_t>(1, EntriesAt(mirror, action.relativePath));
}

}  // namespace

RunProgress::RunProgress(Logger& logger, ProgressMeter* meter) : logger_(logger), meter_(meter) {}

RunProgress::~RunProgress() {
  // The status line may be drawn on after the run: it keeps the counts, not the counters.
  if (meter_ == nullptr) return;
  // startPhase hands these atomics to the meter, which outlives this object; without this step the
  // meter could go on reading counters that are gone.
  for (const std::atomic<std::int64_t>& scanned : scanned_) meter_->forget(scanned);
}

bool RunProgress::copies(const Action& action) const {
  // While history is saved even a Delete counts, if it saves a version; during the mirror update
  // only Add and Replace do.
  return savingVersions_ ? action.savesVersion : IsCopy(action);
}

// An empty amount holds no file, so a phase that is not a scan shows its label without counts.
void RunProgress::startPhase(RunPhase phase) { startPhase(phase, CopyAmount{}); }

void RunProgress::startPhase(RunPhase phase, const CopyAmount& toRead) {
  phase_ = phase;
  // Clearing the copy state turns actionDone into a no-op for the meter: with no deletions left
  // and no snapshot to copy from, it returns before it counts.
  savingVersions_ = false;
  copiedFrom_ = nullptr;
  removedFrom_ = nullptr;
  deletionsLeft_ = 0;
  if (meter_ != nullptr) {
    if (phase == RunPhase::ScanningSource || phase == RunPhase::ScanningDestination) {
      // The scan has been adding to this counter since before its phase began, so the
      // destination's phase opens with what its scan has already met.
      meter_->startCounting(StatusLabel(phase), *scanCounter(phase), scansBegun_);
    } else if (toRead.files > 0) {
      meter_->startCopying(StatusLabel(phase), toRead.files, toRead.bytes);
    } else if (IsScan(phase)) {
      meter_->startCounting(StatusLabel(phase));
    } else {
      meter_->startPlain(StatusLabel(phase));
    }
  }
  WriteLabel(phase_, logger_);
  ended_ = false;
  // Read after the label is written, for endPhase to measure from. endScanPhase uses scansBegun_
  // instead.
  if (IsTimed(phase)) phaseStart_ = CurrentPlatform().clockTicks();
}

// Nothing to read shows the phase's name alone, never "0/0 files".
void RunProgress::startContentCheck(const CopyAmount& toRead) {
  startPhase(RunPhase::ComparingContents, toRead);
}

void RunProgress::fileCompared(std::int64_t bytes) {
  if (meter_ != nullptr) meter_->addCopied(1, bytes);
}

void RunProgress::startVersionSaves(const std::vector<Action>& actions,
                                    const DirectorySnapshot& mirror) {
  phase_ = RunPhase::SavingHistory;
  savingVersions_ = true;
  copiedFrom_ = &mirror;
  removedFrom_ = nullptr;
  deletionsLeft_ = 0;
  // startCopyCounts reads the phase, the saving flag and the snapshot, so all three have to be set
  // before this call.
  startCopyCounts(actions);
  WriteLabel(phase_, logger_);
  ended_ = false;
}

void RunProgress::startMirrorUpdate(const std::vector<Action>& actions,
                                    const DirectorySnapshot& source,
                                    const DirectorySnapshot& mirror) {
  phase_ = RunPhase::UpdatingMirror;
  savingVersions_ = false;
  copiedFrom_ = &source;
  removedFrom_ = &mirror;
  deletionsLeft_ = 0;
  std::int64_t entries = 0;
  bool anyCopy = false;
  for (const Action& action : actions) {
    anyCopy = anyCopy || IsCopy(action);
    if (action.kind != ActionKind::Delete) continue;
    ++deletionsLeft_;
    // Looking up entries is worth its cost only when a meter shows them; deletionsLeft_ is kept
    // either way.
    if (meter_ != nullptr) entries += DeletedEntries(mirror, action);
  }
  // Without deletions the copy totals start at once. With 2 deletions and 3 additions, the line
  // first counts the deleted entries, and the second deletion's actionDone starts the copy totals
  // from copies_.
  if (deletionsLeft_ == 0) {
    startCopyCounts(actions);
  } else {
    // Deletions alone leave their count on the line to the end of the phase.
    copies_ = anyCopy ? &actions : nullptr;
    if (meter_ != nullptr) meter_->startEntries(kDeletingLabel, entries);
  }
  WriteLabel(phase_, logger_);
  ended_ = false;
}

// Sets the meter's totals for the current copy phase: files and bytes if there are any, else
// entries, else the label alone. startMirrorUpdate may postpone it until the last deletion is
// done.
void RunProgress::startCopyCounts(const std::vector<Action>& actions) {
  reported_ = CopyAmount{};
  countingEntries_ = false;
  // `actions` may be the very vector copies_ points to; clearing the pointer leaves that vector,
  // and so the reference, intact.
  copies_ = nullptr;
  if (meter_ == nullptr) return;
  const char* label = StatusLabel(phase_);
  CopyAmount total;
  for (const Action& action : actions) {
    if (copies(action)) total += AmountToCopy(*copiedFrom_, action.relativePath);
  }
  if (total.files > 0) {
    meter_->startCopying(label, total.files, total.bytes);
    return;
  }
  // Folders without files still take their time to create: counted as entries, not as 0/0.
  std::int64_t entries = 0;
  for (const Action& action : actions) {
    if (copies(action)) entries += EntriesAt(*copiedFrom_, action.relativePath);
  }
  if (entries > 0) {
    countingEntries_ = true;
    meter_->startEntries(label, entries);
  } else {
    meter_->startPlain(label);
  }
}

void RunProgress::endPhase() {
  // A second call must not write another line end, so the first one to close the line wins, be it
  // this or endScanPhase.
  if (ended_) return;
  ended_ = true;
  if (IsTimed(phase_)) {
    logger_.writeLine(PhaseSeconds(phaseStart_, CurrentPlatform().clockTicks()) + "s");
  } else if (phase_ == RunPhase::SavingHistory) {
    logger_.writeLine("");
  }
}

// Has to come before either scan phase starts: the meter is given this time, and endScanPhase
// measures from it.
void RunProgress::scansBegin() { scansBegun_ = CurrentPlatform().clockTicks(); }

// The end is passed in because the scans overlap: if the mirror's scan ends after 2 seconds and
// the source's after 5, the mirror's line is written last but still tells of 2.
void RunProgress::endScanPhase(ClockTime ended) {
  if (ended_) return;
  ended_ = true;
  logger_.writeLine(PhaseSeconds(scansBegun_, ended) + "s");
}

std::atomic<std::int64_t>* RunProgress::entryCounter() {
  return meter_ == nullptr ? nullptr : &meter_->entryCounter();
}

std::atomic<std::int64_t>* RunProgress::scanCounter(RunPhase scan) {
  if (meter_ == nullptr) return nullptr;
  return &scanned_[scan == RunPhase::ScanningSource ? 0 : 1];
}

void RunProgress::folderFilesCopied(std::int64_t files, std::int64_t bytes) {
  if (meter_ == nullptr) return;
  // Remembered so that actionDone adds only the rest of the action.
  reported_ += CopyAmount{files, bytes};
  meter_->addCopied(files, bytes);
}

void RunProgress::fileLinked(std::int64_t bytes) {
  if (meter_ == nullptr) return;
  // The linked bytes count as reported although none were copied, or actionDone would add them
  // again. For an action of 2 files and 300 bytes with one 100-byte file linked, the total drops
  // to 200, and actionDone adds the other file and its 200 bytes.
  reported_ += CopyAmount{1, bytes};
  meter_->dropBytesToDo(bytes);
  meter_->addCopied(1, 0);
}

// Called from other threads, so it leaves the phase's state alone and reads nothing but the meter
// pointer.
void RunProgress::bytesCopied(std::int64_t bytes) {
  if (meter_ != nullptr) meter_->addBytesInProgress(bytes);
}

void RunProgress::actionDone(const Action& action) {
  // deletionsLeft_ is above zero only during the mirror update. A Delete told while history is
  // saved therefore passes on to the copy counts below.
  if (deletionsLeft_ > 0 && action.kind == ActionKind::Delete) {
    if (meter_ != nullptr) meter_->addEntriesDone(DeletedEntries(*removedFrom_, action));
    // The copies follow the last deletion; their counts start with them.
    if (--deletionsLeft_ == 0 && copies_ != nullptr) startCopyCounts(*copies_);
    return;
  }
  if (meter_ == nullptr || copiedFrom_ == nullptr) return;
  if (copies(action)) {
    if (countingEntries_) {
      meter_->addEntriesDone(EntriesAt(*copiedFrom_, action.relativePath));
    } else {
      const CopyAmount amount = AmountToCopy(*copiedFrom_, action.relativePath);
      // If the scan saw 10 files and 4 were reported, 6 are added here. The floor of zero keeps
      // the count from going backwards when more was reported than the scan saw.
      meter_->addCopied(std::max<std::int64_t>(0, amount.files - reported_.files),
                        std::max<std::int64_t>(0, amount.bytes - reported_.bytes));
    }
  }
  // Reset even for an action that copies nothing, so that the next one starts from zero.
  reported_ = CopyAmount{};
}

void RunProgress::entriesToDo(std::int64_t entries) {
  if (meter_ != nullptr && entries > 0) meter_->startEntries(StatusLabel(phase_), entries);
}

void RunProgress::entryDone() {
  if (meter_ != nullptr) meter_->addEntriesDone(1);
}

}  // namespace tessaleaf
