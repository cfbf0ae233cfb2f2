/*
 * Reports a run's phases in two places: labels and timings in the log, and a status line through
 * an optional meter. `startPhase` or `startCopies` opens a phase and `endPhase` completes its log
 * line where one was left open. During a copying phase the meter is fed as files are copied, and
 * `actionDone` then tops it up to what the scan promised for that action. Without a meter only the
 * log lines remain.
 */
#include "app/run_progress.h"

#include <algorithm>

#include "cli/elapsed_time.h"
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
    case RunPhase::SavingHistory:
      return "Saving history";
    case RunPhase::UpdatingMirror:
      return "Updating mirror";
    case RunPhase::ApplyingRetention:
      break;
  }
  return "Applying retention";
}

// The phases whose log line ends in seconds. `startPhase` and `endPhase` both ask here, so that a
// time is written only where a start was taken.
bool IsTimed(RunPhase phase) {
  return phase == RunPhase::ScanningSource || phase == RunPhase::ScanningDestination ||
         phase == RunPhase::SearchingForDifferences;
}

bool IsScan(RunPhase phase) {
  return phase == RunPhase::ScanningSource || phase == RunPhase::ScanningDestination;
}

// The phase's label in the log: completed later on the same line for a timed phase and for the
// saving of history, a line of its own for the others.
void WriteLabel(RunPhase phase, Logger& logger) {
  switch (phase) {
    case RunPhase::ScanningSource:
      logger.write("Scanning source... ");
      return;
    case RunPhase::ScanningDestination:
      logger.write("Scanning destination... ");
      return;
    case RunPhase::SearchingForDifferences:
      logger.write("Searching for differences... ");
      return;
    case RunPhase::SavingHistory:
      logger.write("Saving copy of modified or removed data...");
      return;
    case RunPhase::UpdatingMirror:
      logger.writeLine("Executing : ");
      return;
    case RunPhase::ApplyingRetention:
      logger.writeLine("Applying retention policy");
      return;
  }
}

// Used both for the total and for each finished action; the two must agree, or the meter would not
// arrive at its total.
bool IsCopy(const Action& action) {
  return action.kind == ActionKind::Add || action.kind == ActionKind::Replace;
}

}  // namespace

CopyAmount TotalToCopy(const std::vector<Action>& actions, const DirectorySnapshot& from) {
  CopyAmount total;
  for (const Action& action : actions) {
    if (IsCopy(action)) total += AmountToCopy(from, action.relativePath);
  }
  return total;
}

// `onCopied_` is set only with a meter. It captures `this`, so the object must not move while a
// copy may call it.
RunProgress::RunProgress(Logger& logger, ProgressMeter* meter) : logger_(logger), meter_(meter) {
  if (meter_ == nullptr) return;
  onCopied_ = [this](std::int64_t files, std::int64_t bytes) {
    reported_ += CopyAmount{files, bytes};
    meter_->addCopied(files, bytes);
  };
}

void RunProgress::startPhase(RunPhase phase) {
  phase_ = phase;
  // Turns `actionDone` off for this phase, which has no copy total to work towards.
  copiedFrom_ = nullptr;
  if (meter_ != nullptr) {
    if (IsScan(phase)) {
      meter_->startCounting(StatusLabel(phase));
    } else {
      meter_->startPlain(StatusLabel(phase));
    }
  }
  WriteLabel(phase, logger_);
  if (IsTimed(phase)) phaseStart_ = CurrentPlatform().clockTicks();
}

// Keeps a pointer to `from`, which must live until the next phase starts. No start time is taken
// here, so a timed phase has to go through `startPhase`.
void RunProgress::startCopies(RunPhase phase, const std::vector<Action>& actions,
                              const DirectorySnapshot& from) {
  phase_ = phase;
  copiedFrom_ = &from;
  reported_ = CopyAmount{};
  if (meter_ != nullptr) {
    const CopyAmount total = TotalToCopy(actions, from);
    meter_->startCopying(StatusLabel(phase), total.files, total.bytes);
  }
  WriteLabel(phase, logger_);
}

void RunProgress::endPhase() {
  if (IsTimed(phase_)) {
    logger_.writeLine(PhaseSeconds(phaseStart_, CurrentPlatform().clockTicks()) + "s");
  } else if (phase_ == RunPhase::SavingHistory) {
    // The label of this phase was written without a line end; this supplies it.
    logger_.writeLine("");
  }
}

// Null without a meter, so the caller has to allow for having no counter.
std::atomic<std::int64_t>* RunProgress::entryCounter() {
  return meter_ == nullptr ? nullptr : &meter_->entryCounter();
}

// These bytes are not added to `reported_`, which grows only through `onCopied_`.
void RunProgress::bytesCopied(std::int64_t bytes) {
  if (meter_ != nullptr) meter_->addBytesInProgress(bytes);
}

void RunProgress::actionDone(const Action& action) {
  if (meter_ == nullptr || copiedFrom_ == nullptr) return;
  if (IsCopy(action)) {
    const CopyAmount amount = AmountToCopy(*copiedFrom_, action.relativePath);
    // Counts what was planned but not reported, such as files that failed. If the scan saw 10
    // files of 500 bytes in all and 8 files of 420 bytes were reported, 2 files and 80 bytes are
    // added. A file that grew since the scan can make the difference negative; the floor of 0
    // keeps the meter from running backwards.
    meter_->addCopied(std::max<std::int64_t>(0, amount.files - reported_.files),
                      std::max<std::int64_t>(0, amount.bytes - reported_.bytes));
  }
  // Cleared after actions that copy nothing too, so that each action starts its count from zero.
  reported_ = CopyAmount{};
}

}  // namespace tessaleaf
