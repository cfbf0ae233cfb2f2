// Scanning: the step that lists the source and the mirror as the run compares them, both at
// once, and names what each scan could not read or left out.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/backup_run.h"
#include "filter/filter_set.h"
#include "log/log_vocabulary.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "recovery/leftover_copies.h"
#include "scan/directory_index.h"
#include "scan/name_clashes.h"
#include "scan/scanner.h"
#include "store/record_writer.h"
#include "store/store_place.h"
#include "store/time_probe.h"

namespace tessaleaf {
namespace {

// The lead restore reads a folder the run could not scan by.
using log_vocabulary::kScanErrorLead;

// Folder listings each scan keeps under way at once: a cold disk answers a few requests at a
// time faster than one after the other, and a warm one lists on more than one core.
constexpr std::size_t kListingsInFlight = 4;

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

std::string NameClashLine(const NameClash& clash) {
  return "   NAME CLASH : " + ToConsoleText(clash.setAside) + " cannot be kept beside " +
         ToConsoleText(clash.kept);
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

}  // namespace

// The mirror's file system decides which names can stand side by side and how finely times
// are kept; the step its times keep is measured on the store's probe (a dry run reads what
// the last run measured), since a share may report any file system's name. The source's volume
// adds its time rules (a camera card keeps local time).
//
// The mirror is scanned without rules: what the rules exclude now but the mirror still holds
// must show as present in the mirror only, to be removed from it. Such a folder, like any the
// source no longer holds, is moved into history or removed whole, so the sizes and times of
// its files are not read: on Linux that is most of the scan's time for a large folder. The two
// scans run at the same time; the lines tell of the source's first, as it ends, each scan with
// its own time.
void BackupRun::scan() {
  const FilterSet sourceFilters =
      SourceFilters(settings_, userRules_, StoreEntryRules(settings_, storeInSource_));
  mirrorVolume_ = WithSourceTimeRules(
      WithMeasuredTimeStep(CurrentPlatform().volumeTraitsOf(settings_.destinationPath),
                           dryRun() ? ReadTimeStep(store_->root) : MeasureTimeStep(store_->root)),
      CurrentPlatform().volumeTraitsOf(settings_.sourcePath));
  progress_.scansBegin();
  TwoTreeScan scans(
      {settings_.sourcePath, sourceFilters, progress_.scanCounter(RunPhase::ScanningSource)},
      {store_->currentMirror().path(), BuildFilterSet({}),
       progress_.scanCounter(RunPhase::ScanningDestination)},
      std::make_shared<DirectoryIndex>(), mirrorVolume_.names, kListingsInFlight);
  ScanEnds ends;
  takeSourceScan(scans, ends);
  const NameClashes clashes = findNamesTheMirrorCannotHold();
  takeMirrorScan(scans, ends);
  SetAside(source_, clashes);
  if (dryRun()) return;
  shortfalls_.removalErrors += RemoveLeftoverCopies(mirror_, *store_, unfinished_, logger_);
  recordScanErrors();
}

// When each scan ended, read on this thread as it learns of it: the clock is the run's.
void BackupRun::ScanEnds::waitFor(TwoTreeScan& scans, const std::optional<ClockTime>& end) {
  while (!end) {
    const TwoTreeScan::Ended ended = scans.waitForEnd();
    const ClockTime now = CurrentPlatform().clockTicks();
    if (ended.source) source = now;
    if (ended.mirror) mirror = now;
    if (!ended.source && !ended.mirror) break;
  }
}

// The source's snapshot is kept as it is until the mirror's scan, which reads it, is done.
void BackupRun::takeSourceScan(TwoTreeScan& scans, ScanEnds& ends) {
  progress_.startPhase(RunPhase::ScanningSource);
  ends.waitFor(scans, ends.source);
  source_ = scans.takeSource();
  progress_.endScanPhase(*ends.source);
  reportScanErrors(source_);
  reportSkippedEntries();
}

void BackupRun::takeMirrorScan(TwoTreeScan& scans, ScanEnds& ends) {
  progress_.startPhase(RunPhase::ScanningDestination);
  ends.waitFor(scans, ends.mirror);
  mirror_ = scans.takeMirror();
  progress_.endScanPhase(*ends.mirror);
  reportScanErrors(mirror_);
}

// The parts of the trees the comparison left out, exactly named.
void BackupRun::recordScanErrors() {
  for (const DirectorySnapshot* snapshot : {&source_, &mirror_}) {
    for (const ScanError& error : snapshot->scanErrors) {
      record_->scanError(error.relativePath, error.reason);
    }
  }
}

// One line per folder that could not be read; its part of the tree was left out of the
// comparison, so nothing in the mirror changes there.
void BackupRun::reportScanErrors(const DirectorySnapshot& snapshot) {
  for (const ScanError& error : snapshot.scanErrors) {
    logger_.writeLine(kScanErrorLead + ToConsoleText(error.relativePath) + " : " + error.reason);
    ++shortfalls_.scanErrors;
  }
}

// One line per entry the source scan left out for what it is: the user who looks for it in
// the mirror learns why it is not there. Only a file named like the program's temporary copies
// is a failure: it holds data that is not backed up.
void BackupRun::reportSkippedEntries() {
  for (const SkippedEntry& entry : source_.skipped) {
    if (entry.reason == SkipReason::TemporaryCopyName) ++shortfalls_.filesLeftOut;
    logger_.writeLine(SkippedEntryLine(
        ToConsoleText(source_.relativePathOf(entry.name, entry.folder)), entry.reason));
  }
}

// On a mirror that ignores letter case, the source entries that it cannot hold beside others
// are left out of the run, one line each; the next run reports them again until the source
// changes, and replaces nothing meanwhile. They are set aside once the mirror's scan, which
// reads the source's snapshot as it goes, is done.
NameClashes BackupRun::findNamesTheMirrorCannotHold() {
  if (mirrorVolume_.names != NameCase::Insensitive) return {};
  NameClashes clashes = FindNameClashes(source_);
  for (const NameClash& clash : clashes.clashes) {
    logger_.writeLine(NameClashLine(clash));
    ++shortfalls_.nameClashes;
  }
  return clashes;
}

}  // namespace tessaleaf
