#include "backup/backup_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <locale>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "actions/action.h"
#include "actions/unsaved_versions.h"
#include "backup/recorded_actions.h"
#include "backup/run_progress.h"
#include "cli/elapsed_time.h"
#include "cli/folder_overlap.h"
#include "filter/filter_set.h"
#include "filter/rules.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "recovery/interrupted_runs.h"
#include "recovery/leftover_copies.h"
#include "recovery/log_claim.h"
#include "recovery/unfinished_copies.h"
#include "recovery/unfinished_run.h"
#include "scan/differences.h"
#include "scan/directory.h"
#include "scan/directory_index.h"
#include "scan/name_clashes.h"
#include "scan/scanner.h"
#include "scan/snapshot.h"
#include "store/backup_store.h"
#include "store/clock_check.h"
#include "store/retention.h"
#include "store/run_record.h"
#include "store/store_identity.h"
#include "store/store_place.h"
#include "store/time_probe.h"
#include "time/dated_path.h"
#include "time/timestamp.h"

namespace tessaleaf {
namespace {

// The lead restore reads a folder the run could not scan by.
constexpr char kScanErrorLead[] = "   SCAN ERROR : ";

constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr std::int64_t kTicksPerSecond = 1'000 * kTicksPerMillisecond;
// A newest run further ahead than this was named by a clock that has since been set back:
// waiting for it could take hours, so the run takes the name after it instead.
constexpr std::int64_t kLongestNameWaitTicks = 5'000 * kTicksPerMillisecond;
constexpr std::int64_t kNameWaitStepMilliseconds = 50;
// Enough steps to pass the longest wait and the second after it, by the sleeps alone: a
// clock that stands still must not hold the run for ever.
constexpr int kMostNameWaitSteps =
    static_cast<int>((kLongestNameWaitTicks + 1'000 * kTicksPerMillisecond) /
                     (kNameWaitStepMilliseconds * kTicksPerMillisecond));

// What a run could not do and left for the next one.
struct Shortfalls {
  bool scanFailed = false;
  bool versionsUnsaved = false;
  bool copiesFailed = false;
  bool namesClashed = false;
  bool removalsFailed = false;  // in the mirror, or by retention
  bool filesLeftOut = false;    // named as the program's temporary copies
  // A file an interrupted run may have left cut off was not copied again: the store stays
  // marked, so that the next run tries again.
  bool recopiesPending = false;

  RunOutcome outcome() const {
    return scanFailed || versionsUnsaved || copiesFailed || namesClashed || removalsFailed ||
                   filesLeftOut
               ? RunOutcome::CompletedWithFailures
               : RunOutcome::Completed;
  }
};

// The run's actions, one per difference, in difference order until sorted for execution.
struct RunActions {
  std::vector<Action> list;
  std::size_t saves = 0;  // how many save a version first
};

std::int64_t ClockNow() { return CurrentPlatform().clockTicks(); }

std::string FlushRefusedWarning(const std::string& refusal) {
  return "Warning : the destination refused a flush to disk (" + refusal +
         "): what a run wrote is on disk only once the destination writes it out by itself";
}

// Puts what the run wrote to the store on disk. A destination that turns a flush down (a share,
// a file-system driver) is no reason to stop, which would stop every later run as well: the
// rest is flushed all the same, and one warning line per run says so.
class StoreFlush {
 public:
  explicit StoreFlush(std::u16string root) : root_(std::move(root)) {}

  void operator()(Logger& logger) { note(CurrentPlatform().syncFileSystemOf(root_), logger); }

  // Says once that the destination refused a flush, whoever asked for it.
  void note(const SyncResult& result, Logger& logger) {
    if (result.refusal.empty() || warned_) return;
    warned_ = true;
    logger.writeLine(FlushRefusedWarning(result.refusal));
  }

 private:
  std::u16string root_;
  bool warned_ = false;
};

// The line of an error that stopped the run where it was raised.
std::string ErrorLine(const char* what) { return "Error : " + std::string(what); }

// The path as the user can recognise it in an error line, in the platform's own form, quoted.
std::string Quoted(const std::u16string& path) { return "\"" + ToConsolePath(path) + "\""; }

enum class FolderKind { Directory, Missing, NotDirectory };

FolderKind KindOf(const std::u16string& path) {
  const std::optional<std::uint32_t> attributes = CurrentPlatform().attributesOf(path);
  if (!attributes) return FolderKind::Missing;
  return (*attributes & kAttributeDirectory) != 0 ? FolderKind::Directory
                                                  : FolderKind::NotDirectory;
}

// The line that refuses a source that is no directory; nothing for a directory.
std::optional<std::string> SourceRefusal(const std::u16string& path) {
  switch (KindOf(path)) {
    case FolderKind::Missing:
      return "Error : missing source directory " + Quoted(path);
    case FolderKind::NotDirectory:
      return "Error : source is not a directory " + Quoted(path);
    case FolderKind::Directory:
      break;
  }
  return std::nullopt;
}

// The line that refuses a destination that is no directory; nothing for a directory.
std::optional<std::string> DestinationRefusal(const std::u16string& path) {
  switch (KindOf(path)) {
    case FolderKind::Missing:
      return "Error : missing destination directory " + Quoted(path);
    case FolderKind::NotDirectory:
      return "Error : destination is not a directory " + Quoted(path);
    case FolderKind::Directory:
      break;
  }
  return std::nullopt;
}

// Whether both folders are directories; when one is not, one line that says whether it is
// missing or something else, the source's first.
bool DirectoriesExist(const Settings& settings, Logger& logger) {
  std::optional<std::string> refusal = SourceRefusal(settings.sourcePath);
  if (!refusal) refusal = DestinationRefusal(settings.destinationPath);
  if (!refusal) return true;
  logger.writeLine(std::move(*refusal));
  return false;
}

// The path with links, "." and ".." resolved, so that two spellings of one folder compare
// equal; the path as given when it cannot be resolved.
std::u16string RealPath(const std::u16string& path) {
  return CurrentPlatform().resolvedPath(path).value_or(path);
}

// Where the store lies in the source, as the listing writes a relative path (\backup\store),
// when the destination is a folder inside the source; empty when the two lie apart. Nothing
// when they overlap in a way no run can handle.
std::optional<std::u16string> StoreInSource(const Settings& settings) {
  const std::u16string source = RealPath(settings.sourcePath);
  const std::u16string destination = RealPath(settings.destinationPath);
  switch (FindOverlap(source, destination)) {
    case FolderOverlap::Apart:
      return std::u16string();
    case FolderOverlap::DestinationInsideSource: {
      std::u16string rule = RuleExcludingInnerFolder(source, destination);
      rule.pop_back();  // the trailing backslash that makes it a rule for folders
      return rule;
    }
    case FolderOverlap::SourceInsideDestination:
    case FolderOverlap::SameFolder:
      break;
  }
  return std::nullopt;
}

// The rules that keep the store's own entries out of the source scan when the store lies in
// the source at `storeInSource`: only those, so that the user's own files beside them are
// backed up. Built once the store is open, so this run's mirror is among them.
std::vector<std::u16string> StoreEntryRules(const Settings& settings,
                                            const std::u16string& storeInSource) {
  std::vector<std::u16string> rules;
  if (storeInSource.empty()) return rules;
  for (const std::u16string& name : StoreEntryNamesIn(settings.destinationPath)) {
    rules.push_back(storeInSource + u"\\" + name);
  }
  return rules;
}

// The run's name in the store, and whether its clock can be trusted to age the store's
// entries.
struct RunName {
  Timestamp start;
  bool retentionHeld = false;
  // The far-ahead run this run renamed, or finished renaming: a log it left unarchived is
  // archived under the new name.
  std::optional<RunRename> repaired;
};

std::int64_t RetentionTicks(const Settings& settings) {
  return static_cast<std::int64_t>(settings.retentionDays) * 24 * 3600 * kTicksPerSecond;
}

std::string DaysText(std::int32_t days) {
  return std::to_string(days) + (days == 1 ? " day" : " days");
}

std::string CutRepairWarning(const RunRename& cut, bool dryRun) {
  if (dryRun) {
    return "Warning : the renaming of the entries of run " + cut.from.toString() + " to " +
           cut.to.toString() +
           ", begun by an earlier run, was cut off : a real run finishes it (a dry run renames "
           "nothing)";
  }
  return "Warning : the renaming of the entries of run " + cut.from.toString() + " to " +
         cut.to.toString() + ", begun by an earlier run, was cut off : this run finishes it";
}

// The names of the store's runs, once a wrong-clock repair that a cut left half done is
// finished, so that the store holds one name per run again. A dry run finishes nothing: it
// reads the names as that repair leaves them.
std::vector<Timestamp> RunNamesAfterCutRepair(const Settings& settings, FolderLock* lock,
                                              std::optional<RunRename>& finished, Logger& logger) {
  const std::u16string& destination = settings.destinationPath;
  const std::optional<RunRename> cut = settings.dryRun
                                           ? CutRepairOf(destination)
                                           : FinishCutRepair(destination, CarryingMarkOf(*lock));
  std::vector<Timestamp> names = RunNamesOfStore(destination);
  if (!cut) return names;
  if (!settings.dryRun) finished = cut;
  logger.writeLine(CutRepairWarning(*cut, settings.dryRun));
  for (Timestamp& name : names) {
    if (name.toUtcTicks() == cut->from.toUtcTicks()) name = cut->to;
  }
  return names;
}

std::string ClockFarAheadWarning(const Timestamp& now, std::int32_t retentionDays,
                                 const Timestamp& newest) {
  return "Warning : the clock reads " + now.toString() + ", more than " + DaysText(retentionDays) +
         " after the newest run in the store (" + newest.toString() +
         "): retention deletes nothing in this run";
}

std::string NewestRunAheadWarning(const Timestamp& newest, std::int32_t retentionDays,
                                  const Timestamp& now, const Timestamp& renamed, bool dryRun) {
  if (dryRun) {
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
RunName NameAfterNewestRun(const Settings& settings, Timestamp start, FolderLock* lock,
                           Logger& logger) {
  // The store cannot be built yet: its mirror's name depends on the start this decides.
  const std::u16string& destination = settings.destinationPath;
  const std::int64_t retention = RetentionTicks(settings);
  std::optional<RunRename> repaired;
  ClockCheck check =
      CheckClock(RunNamesAfterCutRepair(settings, lock, repaired, logger), start, retention);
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
      return {start, false, repaired};
    case ClockStanding::FarAhead:
      logger.writeLine(ClockFarAheadWarning(start, settings.retentionDays, *check.newest));
      return {start, true, repaired};
    case ClockStanding::NewestRunAhead: {
      const Timestamp renamed =
          Timestamp::at(start.toUtcTicks() - kTicksPerSecond, start.utcOffsetMinutes);
      logger.writeLine(NewestRunAheadWarning(*check.newest, settings.retentionDays, start, renamed,
                                             settings.dryRun));
      if (settings.dryRun) return {start, false, std::nullopt};
      RepairRunNames(destination, {*check.newest, renamed}, CarryingMarkOf(*lock));
      return {start, false, RunRename{*check.newest, renamed}};
    }
    case ClockStanding::Behind:
      break;
  }
  const Timestamp named =
      Timestamp::at(check.newest->toUtcTicks() + kTicksPerSecond, start.utcOffsetMinutes);
  logger.writeLine(ClockBehindWarning(start, *check.newest, named));
  return {named, true, repaired};
}

std::string DestinationInStoreError(const std::u16string& store) {
  return "Error : the destination lies inside the store " + Quoted(store) +
         " : back up into that store's own folder, or into a folder outside it";
}

std::string SourceEmptyError(const std::u16string& source) {
  return "Error : empty source directory " + Quoted(source) +
         " while the mirror holds entries (--allow-empty-source lets the run empty it)";
}

std::string SourceAllExcludedError(const std::u16string& source) {
  return "Error : the exclusion rules leave out every entry of source directory " + Quoted(source) +
         " while the mirror holds entries (--allow-empty-source lets the run empty it)";
}

// A source folder that lists empty while the mirror holds entries is far more often an
// unplugged drive or a wrong path than a wish to empty the backup; so is a source whose every
// entry the rules exclude.
enum class EmptySource { No, Empty, AllExcluded };

EmptySource SourceVanished(const Settings& settings, const std::vector<std::u16string>& userRules) {
  if (settings.allowEmptySource) return EmptySource::No;
  const FilterSet rules = BuildFilterSet(userRules);
  bool sourceListed = false;
  bool sourceHolds = false;
  const ListingResult source =
      CurrentPlatform().listFolder(settings.sourcePath, [&](EntryInfo&& entry) {
        sourceListed = true;
        const bool isFolder = (entry.attributes & kAttributeDirectory) != 0;
        if (!rules.isExcluded(entry.name, isFolder, {})) sourceHolds = true;
      });
  if (sourceHolds || source.status != ListingStatus::Complete) return EmptySource::No;
  const std::vector<DatedPath> mirrors =
      ListDatedEntries(settings.destinationPath, MirrorPattern());
  if (mirrors.empty()) return EmptySource::No;
  bool mirrorHolds = false;
  CurrentPlatform().listFolder(mirrors.back().path(),
                               [&mirrorHolds](EntryInfo&&) { mirrorHolds = true; });
  if (!mirrorHolds) return EmptySource::No;
  return sourceListed ? EmptySource::AllExcluded : EmptySource::Empty;
}

// The rules of the user's rules file, read before anything in the destination is touched:
// a file that is missing or unreadable raises RulesFileError, which ends the run, since a run
// without the rules asked for would copy what they keep out.
std::vector<std::u16string> ReadUserRules(const Settings& settings) {
  if (settings.exclusionFile.empty()) return {};
  return ReadRules(settings.exclusionFile);
}

// One line for each rule that cannot mean what it looks like, before the run's other lines.
void WarnAboutRules(const Settings& settings, const std::vector<std::u16string>& userRules,
                    Logger& logger) {
  if (settings.exclusionFile.empty()) return;
  for (std::string& warning : RuleWarnings(settings.exclusionFile, userRules)) {
    logger.writeLine(std::move(warning));
  }
}

std::string StoreInSourceWarning(const std::u16string& storeInSource) {
  return "Warning : the store lies inside the source, in " + ToConsoleText(storeInSource) +
         " : only the store's own entries are left out of the backup, the rest of that folder "
         "is backed up";
}

std::string SourceIsStoreWarning(const std::u16string& source) {
  return "Warning : the source " + Quoted(source) +
         " is a backup store : it is backed up like any other folder";
}

// One line for a source that holds the store, and one for a source that is itself a store
// (a second copy of a backup is a real use, but so are two paths typed the wrong way round).
void WarnAboutFolders(const Settings& settings, const std::u16string& storeInSource,
                      Logger& logger) {
  if (!storeInSource.empty()) {
    logger.writeLine(StoreInSourceWarning(storeInSource));
  }
  if (IsStoreFolder(settings.sourcePath)) {
    logger.writeLine(SourceIsStoreWarning(settings.sourcePath));
  }
}

// A dry run leaves the destination as it found it, lock file included: it takes the lock only
// when the file is there. Without it, no run has used this destination as a store yet; a run
// starting now cannot be harmed by a dry run, which changes nothing.
std::optional<std::unique_ptr<FolderLock>> LockDestination(const Settings& settings) {
  Platform& platform = CurrentPlatform();
  if (settings.dryRun &&
      !platform.exists(JoinPath(settings.destinationPath, std::u16string(kFolderLockName)))) {
    return std::unique_ptr<FolderLock>();
  }
  std::unique_ptr<FolderLock> lock = platform.tryLockFolder(settings.destinationPath);
  if (!lock) return std::nullopt;
  return lock;
}

// The source scan's filters: the user's rules, the run's own, and the store itself, which a
// link inside the source could lead to although the store lies elsewhere.
FilterSet SourceFilters(const Settings& settings, std::vector<std::u16string> userRules,
                        std::vector<std::u16string> placementRules) {
  for (std::u16string& rule : placementRules) userRules.push_back(std::move(rule));
  FilterSet filters = BuildFilterSet(userRules);
  filters.fetchOnlineOnly = settings.fetchOnlineOnly;
  if (auto store = CurrentPlatform().folderIdentity(settings.destinationPath)) {
    filters.foldersNotEntered.push_back(*store);
  }
  return filters;
}

// The copy error of a file copied without its named streams, under the lead restore reads.
std::string StreamsNotKeptError(const std::u16string& shown, const std::string& streams) {
  return FailureLine(kCopyErrorLead, shown,
                     "the destination cannot hold its alternate data streams (" + streams +
                         "): only its data was copied");
}

std::string DecryptedWarning(const std::u16string& shown) {
  return "Warning : " + ToConsoleText(shown) +
         " : copied unencrypted, the destination cannot encrypt it";
}

// What the copies of one list of actions tell as they go: each file's hash goes into the
// run's record, each piece of bytes to the run's progress, so that the counts move during a
// large file; what a copy could not bring along is one line. Streams the destination cannot
// hold are part of the file not backed up, a copy error (the file's data is in place, so the
// action itself is done); a file written unencrypted lost nothing, a warning.
class RunCopyListener : public CopyListener {
 public:
  RunCopyListener(RecordedActions& recorded, RunProgress& progress, Logger& logger,
                  Shortfalls& shortfalls)
      : recorded_(recorded), progress_(progress), logger_(logger), shortfalls_(shortfalls) {}
  void copiedBytes(std::uint64_t bytes) override {
    progress_.bytesCopied(static_cast<std::int64_t>(bytes));
  }
  void copiedFile(const std::u16string& target, std::uint64_t size,
                  const ContentHash& hash) override {
    recorded_.fileCopied(target, size, hash);
  }
  void copiedShort(const std::u16string& target, CopyShortfall shortfall,
                   const std::string& detail) override {
    const std::u16string shown = recorded_.relativePathOf(target).value_or(target);
    switch (shortfall) {
      case CopyShortfall::StreamsNotKept:
        logger_.writeLine(StreamsNotKeptError(shown, detail));
        shortfalls_.copiesFailed = true;
        break;
      case CopyShortfall::Decrypted:
        logger_.writeLine(DecryptedWarning(shown));
        break;
    }
  }

 private:
  RecordedActions& recorded_;
  RunProgress& progress_;
  Logger& logger_;
  Shortfalls& shortfalls_;
};

// One line per folder of the snapshot that could not be read; its part of the tree was left
// out of the comparison, so nothing in the mirror changes there.
void ReportScanErrors(const DirectorySnapshot& snapshot, Logger& logger, Shortfalls& shortfalls) {
  for (const ScanError& error : snapshot.scanErrors) {
    logger.writeLine(kScanErrorLead + ToConsoleText(error.relativePath) + " : " + error.reason);
    shortfalls.scanFailed = true;
  }
}

std::string NameClashLine(const NameClash& clash) {
  return "   NAME CLASH : " + ToConsoleText(clash.setAside) + " cannot be kept beside " +
         ToConsoleText(clash.kept);
}

// On a mirror that ignores letter case, the source entries that it cannot hold beside others
// are left out of the run, one line each; the next run reports them again until the source
// changes, and replaces nothing meanwhile.
void SetAsideNamesTheMirrorCannotHold(DirectorySnapshot& source, const VolumeTraits& mirror,
                                      Logger& logger, Shortfalls& shortfalls) {
  if (mirror.names != NameCase::Insensitive) return;
  const std::vector<NameClash> clashes = SetAsideNameClashes(source);
  for (const NameClash& clash : clashes) {
    logger.writeLine(NameClashLine(clash));
    shortfalls.namesClashed = true;
  }
}

// The line for an entry the scan left out, `shown` as the listing names it.
std::string SkippedEntryLine(const std::string& shown, SkipReason reason) {
  switch (reason) {
    case SkipReason::LinkTargetMissing:
      return "   SKIPPED LINK : " + shown + " : target missing";
    case SkipReason::LinkLoop:
      return "   SKIPPED LINK : " + shown + " : loop";
    case SkipReason::LinkIntoStore:
      return "   SKIPPED LINK : " + shown + " : into the store";
    case SkipReason::LinkIntoSystem:
      return "   SKIPPED LINK : " + shown + " : into a system file system";
    case SkipReason::OnlineOnly:
      return "   SKIPPED ENTRY : " + shown + " : only online";
    case SkipReason::OperatingSystemOwn:
      return "   SKIPPED ENTRY : " + shown + " : kept by the operating system";
    case SkipReason::TemporaryCopyName:
      return "   SKIPPED ENTRY : " + shown + " : named like a temporary copy";
    case SkipReason::NotFileOrFolder:
      break;
  }
  return "   SKIPPED ENTRY : " + shown + " : not a file or folder";
}

// One line per entry the scan left out for what it is: the user who looks for it in the
// mirror learns why it is not there. Only a file named like the program's temporary copies
// is a failure: it holds data that is not backed up.
void ReportSkippedEntries(const DirectorySnapshot& snapshot, Logger& logger,
                          Shortfalls& shortfalls) {
  for (const SkippedEntry& entry : snapshot.skipped) {
    if (entry.reason == SkipReason::TemporaryCopyName) shortfalls.filesLeftOut = true;
    logger.writeLine(SkippedEntryLine(
        ToConsoleText(snapshot.relativePathOf(entry.name, entry.folder)), entry.reason));
  }
}

DirectorySnapshot ScanSource(const Settings& settings, const FilterSet& filters,
                             const std::shared_ptr<DirectoryIndex>& index, RunProgress& progress,
                             Logger& logger, Shortfalls& shortfalls) {
  progress.startPhase(RunPhase::ScanningSource);
  DirectorySnapshot snapshot =
      ScanDirectory(settings.sourcePath, index, filters, progress.entryCounter());
  progress.endPhase();
  ReportScanErrors(snapshot, logger, shortfalls);
  ReportSkippedEntries(snapshot, logger, shortfalls);
  return snapshot;
}

// The mirror is scanned without rules: what the rules exclude now but the mirror still holds
// must show as present in the mirror only, to be removed from it. Such a folder, like any the
// source no longer holds, is moved into history or removed whole, so the sizes and times of
// its files are not read: on Linux that is most of the scan's time for a large folder.
DirectorySnapshot ScanMirror(const BackupStore& store, const DirectorySnapshot& source,
                             const std::shared_ptr<DirectoryIndex>& index, RunProgress& progress,
                             Logger& logger, Shortfalls& shortfalls) {
  progress.startPhase(RunPhase::ScanningDestination);
  const std::u16string mirrorPath = store.currentMirror().path();
  const FilterSet noFilters = BuildFilterSet({});
  DirectorySnapshot snapshot =
      ScanDirectory(mirrorPath, index, noFilters, progress.entryCounter(), &source);
  progress.endPhase();
  ReportScanErrors(snapshot, logger, shortfalls);
  return snapshot;
}

std::vector<Difference> CompareSnapshots(const DirectorySnapshot& source,
                                         const DirectorySnapshot& mirror,
                                         const VolumeTraits& mirrorVolume, RunProgress& progress) {
  progress.startPhase(RunPhase::SearchingForDifferences);
  std::vector<Difference> differences =
      FindDifferences(source, mirror, mirrorVolume.timePrecision, mirrorVolume.timeBase);
  progress.endPhase();
  return differences;
}

std::string ContentDiffersLine(const std::u16string& relativePath) {
  return "   CONTENT DIFFERS : " + ToConsoleText(relativePath);
}

std::string ReadErrorLine(const std::u16string& relativePath, const std::string& reason) {
  return "   READ ERROR : " + ToConsoleText(relativePath) + " : " + reason;
}

// Reads the files whose size and time match on both sides (and that no other difference
// copies already) and adds a change for each whose contents differ, with one line naming it.
// A file that cannot be read is named on one line and left as it is. Returns how many differ.
std::int64_t AddContentDifferences(const DirectorySnapshot& source, const DirectorySnapshot& mirror,
                                   const VolumeTraits& mirrorVolume,
                                   const std::set<std::u16string>& recopied,
                                   std::vector<Difference>& differences, RunProgress& progress,
                                   Logger& logger, Shortfalls& shortfalls) {
  progress.startPhase(RunPhase::ComparingContents);
  std::atomic<std::int64_t>* counter = progress.entryCounter();
  std::vector<std::string> lines;
  std::int64_t differing = 0;
  Platform& platform = CurrentPlatform();
  for (const std::int64_t folder : CommonFolders(source, mirror)) {
    const auto sourceFolder = source.folders.find(folder);
    const auto mirrorFolder = mirror.folders.find(folder);
    if (sourceFolder == source.folders.end() || mirrorFolder == mirror.folders.end()) continue;
    const FileComparison files =
        CompareFiles(*sourceFolder->second.directory, *mirrorFolder->second.directory);
    for (const auto& [sourceFile, mirrorFile] : files.pairs) {
      if (sourceFile->size != mirrorFile->size ||
          TimesDiffer(sourceFile->lastWriteTime, mirrorFile->lastWriteTime,
                      mirrorVolume.timePrecision)) {
        continue;
      }
      const std::u16string relative = source.relativePathOf(sourceFile->name, folder);
      if (recopied.contains(relative)) continue;
      std::optional<ContentHash> hashes[2];
      const std::u16string paths[2] = {AppendRelativePath(source.rootPath, relative),
                                       AppendRelativePath(mirror.rootPath, relative)};
      for (int side = 0; side < 2; ++side) {
        try {
          // The source is read as the scan saw it, links followed; the mirror holds none.
          hashes[side] = platform.hashFile(paths[side], nullptr, side == 0).hash;
        } catch (const FileSystemError& error) {
          lines.push_back(ReadErrorLine(relative, error.reason()));
          shortfalls.scanFailed = true;
          break;
        }
      }
      if (counter != nullptr) counter->fetch_add(1, std::memory_order_relaxed);
      if (!hashes[0] || !hashes[1] || *hashes[0] == *hashes[1]) continue;
      lines.push_back(ContentDiffersLine(relative));
      differences.push_back(
          Difference{sourceFile->name, folder, 0, DifferenceKind::Changed, ContentChanged});
      ++differing;
    }
  }
  progress.endPhase();
  for (const std::string& line : lines) logger.writeLine(line);
  return differing;
}

// The file `name` of the folder `folder` of `snapshot`.
const EntryInfo* FileNamed(const DirectorySnapshot& snapshot, std::int64_t folder,
                           const std::u16string& name) {
  const std::span<const EntryInfo> files = snapshot.folders.at(folder).directory->files();
  const auto found = std::lower_bound(files.begin(), files.end(), name,
                                      [](const EntryInfo& entry, const std::u16string& wanted) {
                                        return CompareNames(entry.name, wanted) < 0;
                                      });
  return found != files.end() && found->name == name ? &*found : nullptr;
}

// The line that names a difference of sizes and times as the source's entry missing from the
// mirror or held there otherwise; nothing for what only the mirror holds (no data of the
// source is missing there) and for what the comparison of sizes and times did not find.
std::optional<std::string> SourceShortfallLine(const Difference& difference,
                                               const DirectorySnapshot& source,
                                               const DirectorySnapshot& mirror) {
  const std::string shown =
      ToConsoleText(source.relativePathOf(difference.name, difference.folder));
  if (difference.kind == DifferenceKind::SourceOnly) {
    if (difference.isFolder) return "   MISSING : " + shown + " : folder not in the mirror";
    return "   MISSING : " + shown + " : not in the mirror";
  }
  if (difference.kind != DifferenceKind::Changed) return std::nullopt;
  if (difference.changes & SizeChanged) {
    const EntryInfo* sourceFile = FileNamed(source, difference.folder, difference.name);
    const EntryInfo* mirrorFile = FileNamed(mirror, difference.folder, difference.name);
    if (sourceFile == nullptr || mirrorFile == nullptr) return std::nullopt;
    return "   DIFFERS : " + shown + " : " + std::to_string(mirrorFile->size) +
           " bytes in the mirror, " + std::to_string(sourceFile->size) + " in the source";
  }
  if (difference.changes & TimeChanged) {
    return "   DIFFERS : " + shown + " : its last-write time differs from the source's";
  }
  return std::nullopt;
}

// For --verify-source: names each entry of the source that the mirror lacks or holds at
// another size or time, one line each. Returns how many.
std::int64_t ReportSourceShortfalls(const std::vector<Difference>& differences,
                                    const DirectorySnapshot& source,
                                    const DirectorySnapshot& mirror, Logger& logger) {
  std::int64_t named = 0;
  for (const Difference& difference : differences) {
    if (const std::optional<std::string> line = SourceShortfallLine(difference, source, mirror)) {
      logger.writeLine(*line);
      ++named;
    }
  }
  return named;
}

// The run's record, begun before the store changes: a run that cannot keep one changes
// nothing. A dry run keeps none.
std::unique_ptr<RunRecordWriter> StartRecord(const Settings& settings, const BackupStore& store,
                                             const std::vector<std::u16string>& userRules) {
  if (settings.dryRun) return nullptr;
  return std::make_unique<RunRecordWriter>(
      store.root, RunRecordStart{store.runStart, DisplayFormOf(settings.sourcePath),
                                 settings.exclusionFile, userRules});
}

// On disk before any entry of the store changes: restore then knows that the run moved the
// mirror on.
void RecordMirrorName(RunRecordWriter* record, const BackupStore& store) {
  if (record == nullptr) return;
  const DatedPath mirror = store.currentMirror();
  record->mirrorNamed(mirror.pattern.format(mirror.timestamp));
  record->commit();
}

// The parts of the trees the comparison left out, exactly named.
void RecordScanErrors(RunRecordWriter* record, const DirectorySnapshot& source,
                      const DirectorySnapshot& mirror) {
  if (record == nullptr) return;
  for (const DirectorySnapshot* snapshot : {&source, &mirror}) {
    for (const ScanError& error : snapshot->scanErrors) {
      record->scanError(error.relativePath, error.reason);
    }
  }
}

// The differences are let go of once their actions are made: a run with many changes holds
// only one of the two at a time beyond this step.
RunActions MakeActions(std::vector<Difference> differences, const DirectorySnapshot& source,
                       const DirectorySnapshot& mirror, const ActionRoots& roots) {
  RunActions actions;
  // Made to measure: a list grown by doubling holds up to three times its actions while it
  // moves, which many changes pay in memory.
  actions.list.reserve(differences.size());
  for (const Difference& difference : differences) {
    actions.list.push_back(MakeMirrorAction(difference, source, mirror, roots));
    if (actions.list.back().savesVersion) ++actions.saves;
  }
  return actions;
}

// Any error text of a history copy lands on the label's line; the empty line closes it.
// The versions move (or are copied) out of the mirror into `history`, in difference order.
UnsavedVersions SavePreviousVersions(const RunActions& actions, const ActionRoots& history,
                                     const DirectorySnapshot& mirror, const Settings& settings,
                                     NameCase mirrorNames, RunRecordWriter* record,
                                     RunProgress& progress, Logger& logger,
                                     Shortfalls& shortfalls) {
  UnsavedVersions unsaved(mirrorNames);
  RecordedActions recorded(record, actions.list, RecordedActions::ListKind::History, &history);
  if (settings.dryRun) {
    progress.startPhase(RunPhase::SavingHistory);
  } else {
    progress.startVersionSaves(actions.list, mirror);
    RunCopyListener listener(recorded, progress, logger, shortfalls);
    const ScopedCopyListener listening(listener);
    unsaved = SaveHistory(
        actions.list, history, logger,
        [&progress](const Action& action) { progress.actionDone(action); }, mirrorNames,
        progress.copyCounter(), recorded.hooks());
  }
  progress.endPhase();
  shortfalls.versionsUnsaved = !unsaved.empty();
  return unsaved;
}

// Before the first change to the mirror, every version saved is on disk, and the record says
// so: a power cut from then on cannot take both the mirror's old version and its saved copy.
void MakeSavedVersionsDurable(const RunActions& actions, RunRecordWriter* record, StoreFlush& flush,
                              RunProgress& progress, Logger& logger) {
  if (record == nullptr || actions.saves == 0) return;
  progress.startPhase(RunPhase::Flushing);
  flush.note(record->commit(), logger);
}

// A file whose new content could not be copied (unreadable, gone, no room) gets its old
// content back from the version this run moved into `history`, so that the mirror keeps what
// it held until a run can copy the new one. Without it, that content would be kept only in
// history, and only as long as retention keeps history.
void PutBackSavedVersion(const Action& replace, const ActionRoots& history) {
  if (!replace.savesVersion) return;
  Platform& platform = CurrentPlatform();
  try {
    const std::u16string target = replace.target();
    const std::u16string saved = AppendRelativePath(history.target, replace.relativePath);
    if (platform.exists(target) || !platform.exists(saved)) return;
    platform.copySingleFile(saved, target, CopyWrite::WholeOnly);
  } catch (const FileSystemError&) {
    // No room for it either: the version is whole in history, and the copy error already
    // said the entry is not backed up by this run.
  }
}

// Each listing line is written before any error line of its own execution.
// Every action is in the record, and on disk, before it runs.
void UpdateMirror(RunActions& actions, const ActionRoots& history, const DirectorySnapshot& source,
                  const DirectorySnapshot& mirror, const UnsavedVersions& unsaved,
                  const std::set<std::u16string>& recopied, const Settings& settings,
                  RunRecordWriter* record, RunProgress& progress, Logger& logger,
                  Shortfalls& shortfalls) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  SortForExecution(actions.list);
  RecordedActions recorded(record, actions.list, RecordedActions::ListKind::Mirror);
  const ExecutionHooks hooks = recorded.hooks();
  if (settings.dryRun) {
    progress.startPhase(RunPhase::UpdatingMirror);
  } else {
    progress.startMirrorUpdate(actions.list, source, mirror);
  }
  RunCopyListener listener(recorded, progress, logger, shortfalls);
  const ScopedCopyListener listening(listener);
  for (const Action& action : actions.list) {
    action.print(text);
    logger.writeStream(text);
    if (settings.dryRun) continue;
    recorded.starting(action);
    const ExecutionOutcome outcome =
        ExecuteMirrorAction(action, unsaved, logger, progress.copyCounter(), hooks.onFailure);
    if (outcome == ExecutionOutcome::CopyFailed && action.kind == ActionKind::Replace) {
      PutBackSavedVersion(action, history);
    }
    recorded.ended(action, outcome);
    if (outcome != ExecutionOutcome::Done && action.kind == ActionKind::Replace &&
        recopied.contains(action.relativePath)) {
      shortfalls.recopiesPending = true;
    }
    if (outcome == ExecutionOutcome::CopyFailed) shortfalls.copiesFailed = true;
    if (outcome == ExecutionOutcome::RemoveFailed) shortfalls.removalsFailed = true;
    progress.actionDone(action);
  }
  progress.endPhase();
}

// A run whose clock was behind the store's newest run, or far ahead of it, has no trustworthy
// "now" to measure ages from: it deletes nothing.
void ApplyRetentionPolicy(const Settings& settings, const BackupStore& store, const RunName& name,
                          RunProgress& progress, Logger& logger, Shortfalls& shortfalls) {
  const RetentionPolicy policy{settings.retentionDays * 24, settings.retentionKeepNewest};
  progress.startPhase(RunPhase::ApplyingRetention);
  if (name.retentionHeld) return;
  const RetentionCounts counts{[&progress](std::int64_t entries) { progress.entriesToDo(entries); },
                               [&progress] { progress.entryDone(); }};
  if (!ApplyRetention(policy, store, logger,
                      settings.dryRun ? RetentionMode::ListOnly : RetentionMode::Delete, counts)) {
    shortfalls.removalsFailed = true;
  }
}

// The cloud files left out, counted once more where the end of a long listing is read.
void ReportOnlineOnlyFiles(const DirectorySnapshot& source, Logger& logger) {
  const auto count = std::count_if(
      source.skipped.begin(), source.skipped.end(),
      [](const SkippedEntry& entry) { return entry.reason == SkipReason::OnlineOnly; });
  if (count == 0) return;
  logger.writeLine("Files only online left out : " + std::to_string(count) +
                   " (--fetch-online-only downloads and backs them up)");
}

void WriteTotalTime(std::int64_t runClockStart, Logger& logger) {
  logger.writeLine("Done in " + TotalSeconds(runClockStart, ClockNow()) + "s");
}

void FinishRecord(RunRecordWriter& record, RunOutcome outcome) {
  RecordedStatus status = RecordedStatus::Stopped;
  if (outcome == RunOutcome::Completed) status = RecordedStatus::Completed;
  if (outcome == RunOutcome::CompletedWithFailures) status = RecordedStatus::CompletedWithFailures;
  record.finish(status, Timestamp::now());
}

void ArchiveLog(const BackupStore& store, Logger& logger) {
  const DatedPath archived(store.runStart, store.logPattern,
                           JoinPath(store.root, store.logsFolderName));
  logger.copyLogTo(archived.path());
}

// Everything of a run from the opening of the store to the "Done in" line.
RunOutcome RunOnStore(const Settings& settings, BackupStore& store, const RunName& name,
                      const std::u16string& storePath, const std::optional<std::string>& storeId,
                      std::vector<std::u16string> userRules, const std::u16string& storeInSource,
                      std::int64_t runClockStart,
                      const std::optional<UnfinishedEntries>& unfinished,
                      std::unique_ptr<RunRecordWriter>& record, bool& recopiesPending,
                      StoreFlush& flush, RunProgress& progress, Logger& logger) {
  // Begun, and on disk, before the mirror takes the run's name: a run cut off right after the
  // rename is known to the store, and restore reads it as a run that changed nothing but the
  // mirror's name. Its "mirror" line follows the rename, before any entry changes. (A
  // destination that refuses this flush refuses the run's later ones too, which say so.)
  record = StartRecord(settings, store, userRules);
  if (record) CurrentPlatform().syncFileSystemOf(store.root);
  store.open();
  RecordMirrorName(record.get(), store);
  if (!settings.dryRun) store.keepFoldersPrivate();
  if (!settings.dryRun) {
    ArchiveInterruptedRunLogs(store, storePath, storeId, name.repaired, logger);
  }

  Shortfalls shortfalls;
  const FilterSet sourceFilters =
      SourceFilters(settings, std::move(userRules), StoreEntryRules(settings, storeInSource));
  const auto index = std::make_shared<DirectoryIndex>();
  // The mirror's file system decides which names can stand side by side and how finely times
  // are kept; the step its times keep is measured on the store's probe (a dry run reads what
  // the last run measured), since a share may report any file system's name.
  const VolumeTraits mirrorVolume = WithMeasuredTimeStep(
      CurrentPlatform().volumeTraitsOf(settings.destinationPath),
      settings.dryRun ? ReadTimeStep(store.root) : MeasureTimeStep(store.root));
  DirectorySnapshot source =
      ScanSource(settings, sourceFilters, index, progress, logger, shortfalls);
  SetAsideNamesTheMirrorCannotHold(source, mirrorVolume, logger, shortfalls);
  const DirectorySnapshot mirror = ScanMirror(store, source, index, progress, logger, shortfalls);
  if (!settings.dryRun && !RemoveLeftoverCopies(mirror, store, unfinished, logger)) {
    shortfalls.removalsFailed = true;
  }
  RecordScanErrors(record.get(), source, mirror);
  std::vector<Difference> differences = CompareSnapshots(source, mirror, mirrorVolume, progress);
  const std::set<std::u16string> recopied =
      unfinished ? AddRecopies(*unfinished, source, mirror, mirrorVolume, differences, logger)
                 : std::set<std::u16string>();
  if (settings.compareContents) {
    const std::int64_t differing = AddContentDifferences(source, mirror, mirrorVolume, recopied,
                                                         differences, progress, logger, shortfalls);
    if (settings.verifySource) {
      // Only the check was asked for: a file whose contents differ is a finding, and so is
      // one the mirror lacks or holds otherwise.
      const std::int64_t lacking = ReportSourceShortfalls(differences, source, mirror, logger);
      logger.writeLine("Files whose contents differ although size and time match : " +
                       std::to_string(differing));
      logger.writeLine("Entries the mirror lacks or holds at another size or time : " +
                       std::to_string(lacking));
      if (differing > 0 || lacking > 0) shortfalls.copiesFailed = true;
      WriteTotalTime(runClockStart, logger);
      return shortfalls.outcome();
    }
  }

  const ActionRoots mirrorRoots{source.rootPath, mirror.rootPath};
  const ActionRoots historyRoots{store.currentMirror().path(), store.historyFolder().path()};
  RunActions actions = MakeActions(std::move(differences), source, mirror, mirrorRoots);
  const UnsavedVersions unsaved =
      SavePreviousVersions(actions, historyRoots, mirror, settings, mirrorVolume.names,
                           record.get(), progress, logger, shortfalls);
  MakeSavedVersionsDurable(actions, record.get(), flush, progress, logger);
  UpdateMirror(actions, historyRoots, source, mirror, unsaved, recopied, settings, record.get(),
               progress, logger, shortfalls);
  recopiesPending = shortfalls.recopiesPending;
  // Flushed here rather than only at the end, so that a warning reaches the archived log.
  if (!settings.dryRun) {
    progress.startPhase(RunPhase::Flushing);
    flush(logger);
  }

  ApplyRetentionPolicy(settings, store, name, progress, logger, shortfalls);
  ReportOnlineOnlyFiles(source, logger);
  WriteTotalTime(runClockStart, logger);
  return shortfalls.outcome();
}

}  // namespace

RunOutcome BackupRun(const Settings& settings, Logger& logger, ProgressMeter* meter) {
  RunProgress progress(logger, meter);
  const std::int64_t runClockStart = ClockNow();
  const Timestamp clockStart = Timestamp::now();

  if (!DirectoriesExist(settings, logger)) return RunOutcome::Stopped;
  if (const auto store = StoreHoldingPath(RealPath(settings.destinationPath))) {
    logger.writeLine(DestinationInStoreError(*store));
    return RunOutcome::Stopped;
  }
  std::vector<std::u16string> userRules = ReadUserRules(settings);
  const std::optional<std::u16string> storeInSource = StoreInSource(settings);
  if (!storeInSource) {
    logger.writeLine("Error : source and destination overlap");
    return RunOutcome::Stopped;
  }
  const std::optional<std::unique_ptr<FolderLock>> lock = LockDestination(settings);
  if (!lock) {
    logger.writeLine("Error : another run is using the destination");
    return RunOutcome::Stopped;
  }
  switch (SourceVanished(settings, userRules)) {
    case EmptySource::Empty:
      logger.writeLine(SourceEmptyError(settings.sourcePath));
      return RunOutcome::Stopped;
    case EmptySource::AllExcluded:
      logger.writeLine(SourceAllExcludedError(settings.sourcePath));
      return RunOutcome::Stopped;
    case EmptySource::No:
      break;
  }
  if (settings.dryRun) logger.writeLine("DRY RUN");
  WarnAboutRules(settings, userRules, logger);
  WarnAboutFolders(settings, *storeInSource, logger);
  const RunName name = NameAfterNewestRun(settings, clockStart, lock->get(), logger);
  // Destroyed before the lock is released, so a claim found by a run holding the lock is
  // always one a dead run left. A dry run's log never goes into the store, so it claims none.
  const std::u16string storePath = RealPath(settings.destinationPath);
  std::optional<LogClaim> claim;
  // The store's identity finds the claim again when the store comes back under another path.
  const std::optional<std::string> storeId =
      StoreIdentity(settings.destinationPath, !settings.dryRun);
  if (!settings.dryRun) {
    claim.emplace(logger.logFilePath(), storePath, storeId, name.start.toString());
  }
  // Read before this run marks the store: only an earlier run's mark says that copies in the
  // mirror may be cut off. A dry run changes nothing, so it does not mark; it lists the copies
  // a real run would make again.
  std::optional<UnfinishedEntries> unfinished;
  if (*lock) {
    if (const std::optional<UnfinishedRun> mark = FindUnfinishedRun(**lock)) {
      unfinished = FindUnfinishedEntries(settings.destinationPath, *mark);
    }
  }
  if (!settings.dryRun) MarkRunUnfinished(**lock, name.start);

  BackupStore store(settings.destinationPath, name.start, logger,
                    settings.dryRun ? StoreUse::LookOnly : StoreUse::Update);
  // From here on the store has a logs folder: a run stopped by an error still archives its log,
  // with the error as its last line. An archiving that fails is raised to the caller.
  RunOutcome outcome = RunOutcome::Stopped;
  StoreFlush flush(store.root);
  std::unique_ptr<RunRecordWriter> record;
  bool recopiesPending = false;
  try {
    outcome =
        RunOnStore(settings, store, name, storePath, storeId, std::move(userRules), *storeInSource,
                   runClockStart, unfinished, record, recopiesPending, flush, progress, logger);
  } catch (const std::exception& error) {
    logger.writeLine(ErrorLine(error.what()));
  }
  if (settings.dryRun) return outcome;
  // The run's last writes, its record's end and its archived log, and the flush that puts them
  // on disk: the status line no longer names the retention.
  progress.startPhase(RunPhase::Flushing);
  if (record) {
    // A record without its end still names all the run did: the store stays marked, and the
    // run's log is still archived.
    try {
      FinishRecord(*record, outcome);
    } catch (const FileSystemError& error) {
      logger.writeLine(ErrorLine(error.what()));
      outcome = RunOutcome::Stopped;
    }
  }
  try {
    ArchiveLog(store, logger);
  } catch (const FileSystemError&) {
    // A log that cannot be archived now (a full disk) is not lost: it stays, with its claim,
    // for the next run on this store to archive.
    if (claim) claim->keep();
    logger.keepLogFile();
    throw;
  }
  // Done means durable: the mirror, the history folder and the archived log are on disk
  // before the run reports its end; only then is the store no longer marked as changing. A
  // run stopped by an error keeps the mark: what it wrote stays suspect; so does a run that
  // could not copy again all that an interrupted run left unfinished.
  flush(logger);
  if (outcome != RunOutcome::Stopped && !recopiesPending) MarkRunFinished(**lock);
  return outcome;
}

}  // namespace tessaleaf
