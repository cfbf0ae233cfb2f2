// Naming the run: the step that gives the run a name after every run the store holds, and
// tells whether its clock can age the store's entries.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_run.h"
#include "log/logger.h"
#include "platform/ticks.h"
#include "recovery/unfinished_run.h"
#include "store/clock_check.h"

namespace tessaleaf {
namespace {

// A newest run further ahead than this was named by a clock that has since been set back:
// waiting for it could take hours, so the run takes the name after it instead.
constexpr std::int64_t kLongestNameWaitTicks = 5'000 * kTicksPerMillisecond;
constexpr std::int64_t kNameWaitStepMilliseconds = 50;
// Enough steps to pass the longest wait and the second after it, by the sleeps alone: a
// clock that stands still must not hold the run for ever.
constexpr int kMostNameWaitSteps =
    static_cast<int>((kLongestNameWaitTicks + 1'000 * kTicksPerMillisecond) /
                     (kNameWaitStepMilliseconds * kTicksPerMillisecond));

std::int64_t RetentionTicks(const Settings& settings) {
  return static_cast<std::int64_t>(settings.retentionDays) * 24 * 3600 * kTicksPerSecond;
}

std::string DaysText(std::int32_t days) {
  return std::to_string(days) + (days == 1 ? " day" : " days");
}

std::string CutRepairWarning(const RunRename& cut, RunMode mode) {
  if (mode == RunMode::DryRun) {
    return "Warning : the renaming of the entries of run " + cut.from.toString() + " to " +
           cut.to.toString() +
           ", begun by an earlier run, was cut off : a real run finishes it (a dry run renames "
           "nothing)";
  }
  return "Warning : the renaming of the entries of run " + cut.from.toString() + " to " +
         cut.to.toString() + ", begun by an earlier run, was cut off : this run finishes it";
}

std::string ClockFarAheadWarning(const Timestamp& now, std::int32_t retentionDays,
                                 const Timestamp& newest) {
  return "Warning : the clock reads " + now.toString() + ", more than " + DaysText(retentionDays) +
         " after the newest run in the store (" + newest.toString() +
         "): retention deletes nothing in this run";
}

std::string NewestRunAheadWarning(const Timestamp& newest, std::int32_t retentionDays,
                                  const Timestamp& now, const Timestamp& renamed, RunMode mode) {
  if (mode == RunMode::DryRun) {
    return "Warning : the newest run in the store (" + newest.toString() + ") is named more than " +
           DaysText(retentionDays) + " after the clock (" + now.toString() +
           ") and every other run: its clock was ahead, so its entries are renamed " +
           renamed.toString() + " by a real run (a dry run renames nothing)";
  }
  return "Warning : the newest run in the store (" + newest.toString() + ") is named more than " +
         DaysText(retentionDays) + " after the clock (" + now.toString() +
         ") and every other run: its clock was ahead, so its entries are renamed " +
         renamed.toString() + " to keep the store's runs in order";
}

std::string ClockBehindWarning(const Timestamp& now, const Timestamp& newest,
                               const Timestamp& named) {
  return "Warning : the clock reads " + now.toString() + ", before the newest run in the store (" +
         newest.toString() + "): this run is named " + named.toString() +
         " and retention deletes nothing";
}

// The names of the store's runs, once a wrong-clock repair that a cut left half done is
// finished, so that the store holds one name per run again. A dry run finishes nothing: it
// reads the names as that repair leaves them.
std::vector<Timestamp> RunNamesAfterCutRepair(const std::u16string& destination, RunMode mode,
                                              FolderLock* lock, std::optional<RunRename>& finished,
                                              Logger& logger) {
  const std::optional<RunRename> cut = mode == RunMode::DryRun
                                           ? CutRepairOf(destination)
                                           : FinishCutRepair(destination, CarryingMarkOf(*lock));
  std::vector<Timestamp> names = RunNamesOfStore(destination);
  if (!cut) return names;
  if (mode == RunMode::Update) finished = cut;
  logger.writeLine(CutRepairWarning(*cut, mode));
  for (Timestamp& name : names) {
    if (name.toUtcTicks() == cut->from.toUtcTicks()) name = cut->to;
  }
  return names;
}

}  // namespace

// A run named like an earlier one would rename the mirror onto itself, save into that run's
// history folder and archive its log over that run's. So a run that starts in the same second
// as the newest run in the store (or within a small clock step before it) waits for the next
// second. A clock further behind (a dead clock battery, a clock set back) is not waited for:
// the run takes the second after the newest run's name, so no name is ever used twice and the
// store keeps its order, and a warning says so.
//
// A clock far ahead of the store (more than the retention period) would expire every history
// folder at once: such a run deletes nothing. When the run after it finds that run alone named
// far ahead of a clock that follows every other run, that run's clock was the wrong one: its
// entries take the name one second before this run, where it belongs in the order of the runs,
// and the store is normal again (a dry run renames nothing and says so).
//
// The store cannot be built yet: its mirror's name depends on the start this decides.
void BackupRun::nameRun() {
  const std::u16string& destination = settings_.destinationPath;
  Timestamp start = startedAt_;
  std::optional<RunRename> repaired;
  ClockCheck check =
      CheckClock(RunNamesAfterCutRepair(destination, mode_, lock_.get(), repaired, logger_), start,
                 RetentionTicks(settings_));
  if (check.standing == ClockStanding::Behind &&
      check.newest->toUtcTicks() - start.toUtcTicks() <= kLongestNameWaitTicks) {
    const std::int64_t newest = check.newest->toUtcTicks();
    for (int step = 0; start.toUtcTicks() <= newest && step < kMostNameWaitSteps; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kNameWaitStepMilliseconds));
      start = Timestamp::now();
    }
    if (start.toUtcTicks() > newest) check.standing = ClockStanding::InOrder;
  }
  switch (check.standing) {
    case ClockStanding::InOrder:
      name_ = {start, false, repaired};
      return;
    case ClockStanding::FarAhead:
      logger_.writeLine(ClockFarAheadWarning(start, settings_.retentionDays, *check.newest));
      name_ = {start, true, repaired};
      return;
    case ClockStanding::NewestRunAhead: {
      const Timestamp renamed =
          Timestamp::at(start.toUtcTicks() - kTicksPerSecond, start.utcOffsetMinutes);
      logger_.writeLine(
          NewestRunAheadWarning(*check.newest, settings_.retentionDays, start, renamed, mode_));
      if (dryRun()) {
        name_ = {start, false, std::nullopt};
        return;
      }
      RepairRunNames(destination, {*check.newest, renamed}, CarryingMarkOf(*lock_));
      name_ = {start, false, RunRename{*check.newest, renamed}};
      return;
    }
    case ClockStanding::Behind:
      break;
  }
  const Timestamp named =
      Timestamp::at(check.newest->toUtcTicks() + kTicksPerSecond, start.utcOffsetMinutes);
  logger_.writeLine(ClockBehindWarning(start, *check.newest, named));
  name_ = {named, true, repaired};
}

}  // namespace tessaleaf
