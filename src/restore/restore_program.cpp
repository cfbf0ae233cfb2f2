#include "restore/restore_program.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "cli/elapsed_time.h"
#include "cli/folder_overlap.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "progress/progress_meter.h"
#include "progress/status_line.h"
#include "progress/status_text.h"
#include "recovery/log_claim.h"
#include "restore/console_out.h"
#include "restore/recorded_files.h"
#include "restore/restore_copy.h"
#include "restore/restore_request.h"
#include "restore/run_choice.h"
#include "restore/state_tree.h"
#include "restore/store_runs.h"
#include "restore/store_verify.h"
#include "restore/target_folder.h"
#include "restore/typed_entry.h"
#include "restore/versions.h"
#include "store/layout.h"
#include "store/store_identity.h"

namespace tessaleaf {
namespace {

constexpr int kDone = 0;
constexpr int kStopped = 1;
// The exit status when a restore reported at least one failure but was not ended by an exception,
// which gives kStopped.
constexpr int kSomeFailed = 2;
constexpr char kErrorLead[] = "Error : ";
constexpr char kBackupRunning[] = "A backup is running on this store";
constexpr char kBackupRunningListed[] = " : the runs are listed as they stood before it";

// A reason to stop, shown as the one "Error : " line.
struct Stop {
  std::string message;
};

// "1 file", "2 files", "0 files".
std::string Counted(std::int64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Quoted(const std::u16string& path) { return "\"" + ToConsolePath(path) + "\""; }

bool IsDirectory(const std::u16string& path) {
  const std::optional<std::uint32_t> attributes = CurrentPlatform().attributesOf(path);
  return attributes && (*attributes & kAttributeDirectory) != 0;
}

StoreRuns OpenStore(const std::u16string& root) {
  if (!IsDirectory(root)) throw Stop{"missing store directory " + Quoted(root)};
  StoreRuns store = ReadStoreRuns(root);
  if (store.runs.empty()) throw Stop{"no backup in " + Quoted(root)};
  return store;
}

// A backup holds the store's lock while it runs. The restore holds it too while it reads, so
// that no backup changes the store under it; it cannot take it while a backup runs. A store
// this user cannot lock (a read-only disk) is read as it is.
struct StoreLock {
  std::unique_ptr<FolderLock> lock;
  bool backupRunning = false;
};

StoreLock LockStore(const std::u16string& root) {
  Platform& platform = CurrentPlatform();
  if (!platform.exists(LockFilePath(root))) return {};
  try {
    std::unique_ptr<FolderLock> lock = platform.tryLockFolder(root, kLockFileName);
    const bool running = lock == nullptr;
    return {std::move(lock), running};
  } catch (const FileSystemError&) {
    return {};
  }
}

// The store as it stood before the running backup: that run's mirror, named after it, is
// the mirror of the run before it.
StoreRuns BeforeRunningBackup(StoreRuns store) {
  if (!store.mirror || store.runs[*store.mirror].hasLog) return store;
  const std::size_t running = *store.mirror;
  store.runs.erase(store.runs.begin() + static_cast<std::ptrdiff_t>(running));
  store.mirror = running == 0 ? std::nullopt : std::optional<std::size_t>(running - 1);
  if (store.mirror) store.mirrorName = store.runs[*store.mirror].name;
  return store;
}

NameCase StoreNameCase(const std::u16string& root) {
  return CurrentPlatform().volumeTraitsOf(root).names;
}

std::string Counts(const StoreRun& run) {
  if (!run.actions) return "ADD ?, REPLACE ?, DELETE ?";
  return "ADD " + std::to_string(run.actions->added) + ", REPLACE " +
         std::to_string(run.actions->replaced) + ", DELETE " + std::to_string(run.actions->deleted);
}

// The runs whose log waits in this account's temporary folder, claimed for this store, for the
// next backup to archive (ClaimsOnStore): a run killed or cut off before it could archive its
// own. Their names as the store writes them.
std::set<std::string> LogsAwaitingArchive(const std::u16string& root) {
  std::set<std::string> runs;
  const std::optional<std::string> storeId = StoreIdentity(root, /*create=*/false);
  const std::u16string storePath = CurrentPlatform().resolvedPath(root).value_or(root);
  for (const ClaimedLog& claimed : ClaimsOnStore(storePath, storeId)) {
    const std::optional<Timestamp> run = Timestamp::parse(claimed.runName);
    if (run && CurrentPlatform().exists(claimed.logPath)) runs.insert(run->toString());
  }
  return runs;
}

// `waiting`: the run's log is not archived, but waits for the next backup (LogsAwaitingArchive).
std::string KindAndEnding(const StoreRun& run, bool waiting) {
  if (!run.hasLog && !run.hasRecord) return "no archived log";
  const bool damaged = !run.recordDamage.empty();
  if (!run.actions && run.hasLog) {
    return damaged ? "log unreadable, record damaged" : "log unreadable";
  }
  const std::string unarchived = waiting ? "log not yet archived" : "log lost";
  if (!run.actions) return "backup, " + unarchived + ", record damaged";
  std::string text = run.actions->dryRun ? "dry run, log archived, "
                     : run.hasLog        ? "backup, log archived, "
                                         : "backup, " + unarchived + ", record kept, ";
  if (damaged) {
    text = run.hasLog ? "backup, log archived, record damaged, "
                      : "backup, " + unarchived + ", record damaged, ";
  }
  switch (run.actions->ending) {
    case RunEnding::Completed:
      return text + "completed";
    case RunEnding::CompletedWithFailures:
      return text + "completed with failures";
    case RunEnding::Stopped:
      return text + "stopped";
    case RunEnding::Unfinished:
      break;
  }
  return text + "did not finish";
}

// While a backup runs, the runs are listed as the store stood before it, and can be restored
// once it ends: what it adds is known only from its log.
int ListRuns(const RestoreRequest& request, ConsoleOut& out) {
  const StoreLock lock = LockStore(request.storePath);
  const StoreRuns found = OpenStore(request.storePath);
  const StoreRuns store = lock.backupRunning ? BeforeRunningBackup(found) : found;
  const std::string possible =
      lock.backupRunning ? "can be restored once the backup ends" : "can be restored";
  if (lock.backupRunning) out.line(kBackupRunning + std::string(kBackupRunningListed));
  const std::set<std::string> waiting = LogsAwaitingArchive(request.storePath);
  for (std::size_t i = 0; i < store.runs.size(); ++i) {
    const StoreRun& run = store.runs[i];
    const Restorability restorability = CanRestoreAsOf(store, i);
    const std::string restore =
        restorability.possible ? possible : "cannot be restored : " + restorability.reason;
    out.line(run.name + " : " + KindAndEnding(run, waiting.contains(run.name)) + ", " +
             Counts(run) + ", " + restore);
  }
  if (found.runs.size() > store.runs.size()) {
    out.line(found.runs[*found.mirror].name + " : backup running");
  }
  // The newest run is what a restore takes without a time: named when that is not the run
  // listed last.
  const auto newest = NewestRestorable(store);
  if (newest && *newest + 1 < store.runs.size()) {
    out.line(std::string(lock.backupRunning ? "Newest run that can be restored once the backup "
                                              "ends : "
                                            : "Newest run that can be restored : ") +
             store.runs[*newest].name);
  }
  if (const auto oldest = OldestRestorable(store)) {
    out.line(std::string(lock.backupRunning ? "Oldest run that can be restored once the backup "
                                              "ends : "
                                            : "Oldest run that can be restored : ") +
             store.runs[*oldest].name);
  } else {
    out.line("No run can be restored");
  }
  return kDone;
}

// Where an entry that is not found is looked for, when a full path typed could not be read
// against the source folder: from that folder down.
std::string WhereEntriesAre(const StoreRuns& store) {
  const std::optional<std::u16string> source = RelativeSource(store);
  if (!source) return "";
  return "; the runs backed up " + Quoted(*source) +
         ", and an entry is written from that folder down, such as \\docs\\a.txt";
}

// The runs as of which the store holds a version of `entry`, for the error that says the
// entry did not exist as of the run asked for.
std::string RunsHolding(const StoreRuns& store, const std::vector<std::u16string>& entry,
                        NameCase names) {
  std::string runs;
  std::optional<std::size_t> last;
  for (const EntryVersion& version : FindVersions(store, entry, names)) {
    if (last == version.run) continue;
    last = version.run;
    runs += (runs.empty() ? "" : ", ") + store.runs[version.run].name;
  }
  if (runs.empty()) return "the store holds no version of it";
  return "the store holds it as of " + runs;
}

int ListVersions(const RestoreRequest& request, ConsoleOut& out) {
  const StoreRuns store = OpenStore(request.storePath);
  const std::vector<std::u16string> entryPath = EntryBelowSource(store, request.entry);
  const std::string entry = ToConsoleText(EntryText(entryPath));
  const std::vector<EntryVersion> versions =
      FindVersions(store, entryPath, StoreNameCase(request.storePath));
  if (versions.empty())
    throw Stop{"the store holds no version of " + entry + WhereEntriesAre(store)};
  out.line("Versions of " + entry + ", newest first : ");
  for (const EntryVersion& version : versions) {
    std::string line = store.runs[version.run].name + " : ";
    if ((version.info.attributes & kAttributeDirectory) != 0) {
      line += "folder";
    } else {
      line += std::to_string(version.info.size) + " bytes, last written " +
              LastWriteText(version.info.lastWriteTime);
    }
    line += ", " + ToConsoleText(version.location);
    if (!version.doubt.empty()) line += " (" + version.doubt + ")";
    out.line(line);
  }
  return kDone;
}

// The path with links resolved; for a path that does not exist yet, its nearest existing
// folder resolved, with the rest appended.
std::u16string ResolvedPath(const std::u16string& path) {
  Platform& platform = CurrentPlatform();
  std::u16string rest;
  std::u16string existing = path;
  // Each turn moves the last component from existing to rest. If D:\out is there but nothing below
  // it, D:\out\a\b leaves \b in rest, then \a\b, and the result is the resolved D:\out followed by
  // \a\b.
  while (true) {
    if (auto resolved = platform.resolvedPath(existing)) return *resolved + rest;
    // Both separators: a path typed on Linux keeps its slashes.
    const std::size_t separator = existing.find_last_of(u"\\/");
    // A relative path with no existing part is placed in the current folder; if that cannot be
    // resolved, the path is returned as given.
    if (separator == std::u16string::npos) {
      const auto here = platform.resolvedPath(u".");
      return here ? JoinPath(*here, existing) + rest : path;
    }
    // Cutting stops at a leading separator, or near the start of a path that begins with two
    // backslashes: \\srv\share comes down to \\srv, whose last separator is at 1. The original
    // path is then returned whole, which ends the loop.
    if (separator == 0 || (separator < 4 && existing.starts_with(u"\\\\"))) return path;
    rest = existing.substr(separator) + rest;
    existing.resize(separator);
  }
}

void CheckTarget(const RestoreRequest& request) {
  Platform& platform = CurrentPlatform();
  const std::u16string& target = request.target;
  switch (FindOverlap(ResolvedPath(request.storePath), ResolvedPath(target))) {
    case FolderOverlap::Apart:
      break;
    case FolderOverlap::DestinationInsideSource:
    case FolderOverlap::SameFolder:
      throw Stop{"the target folder lies inside the store " + Quoted(request.storePath) +
                 " : a restore never changes a store, restore into a folder outside it"};
    case FolderOverlap::SourceInsideDestination:
      throw Stop{"the target folder and the store overlap"};
  }
  const std::optional<std::uint32_t> attributes = platform.attributesOf(target);
  if (!attributes) return;  // missing: it is created
  if ((*attributes & kAttributeDirectory) == 0)
    throw Stop{"the target is not a folder " + Quoted(target)};
}

// "\"a.txt\", \"docs/b.txt\"": paths relative to the target folder, as the platform shows paths.
std::string QuotedList(const std::vector<std::u16string>& paths) {
  std::string list;
  for (const std::u16string& path : paths) list += (list.empty() ? "" : ", ") + Quoted(path);
  return list;
}

// What the target folder already holds where the restore of `node` (at `relative`) puts its
// entries: nothing is written through a link nor removed; files are overwritten only with
// --overwrite, and then named on one line first.
void CheckWhatIsInTheWay(const RestoreRequest& request, const StateNode& node,
                         const std::u16string& relative, ConsoleOut& out) {
  const std::u16string& target = request.target;
  const std::u16string name =
      relative.empty() ? std::u16string() : relative.substr(relative.rfind(u'\\') + 1);
  const TargetClashes clashes =
      FindTargetClashes(node, name, target, CurrentPlatform().volumeTraitsOf(target).names);
  if (!clashes.unreadable.empty()) {
    throw Stop{"cannot read the target folder " + Quoted(clashes.unreadable) + " : " +
               clashes.unreadableReason};
  }
  if (!clashes.inTheWay.empty()) {
    std::string list;
    for (const TargetClashes::InTheWay& entry : clashes.inTheWay) {
      list += (list.empty() ? "" : ", ") + Quoted(entry.path) + " (" + entry.what + ")";
    }
    throw Stop{"the target folder " + Quoted(target) +
               " holds entries in the way, which a restore never removes nor follows : " + list};
  }
  if (clashes.overwritten.empty()) return;
  const std::string files = Counted(static_cast<std::int64_t>(clashes.overwritten.size()), "file");
  if (!request.overwrite) {
    throw Stop{"the restore would overwrite " + files + " in the target folder " + Quoted(target) +
               " : " + QuotedList(clashes.overwritten) +
               "; restore into another folder, or add --overwrite to replace them"};
  }
  out.line(std::string(request.dryRun ? "Would overwrite " : "Overwriting ") + files +
           " in the target folder " + Quoted(target) + " : " + QuotedList(clashes.overwritten));
}

int Restore(const RestoreRequest& request, ConsoleOut& out) {
  const ClockTime clockStart = CurrentPlatform().clockTicks();
  const StoreLock lock = LockStore(request.storePath);
  if (lock.backupRunning) {
    throw Stop{
        "a backup is running on this store, and what it changes is known only once it "
        "ends : restore then"};
  }
  const StoreRuns store = OpenStore(request.storePath);
  const RunChoice choice = ChooseRun(store, request.asked);
  const std::size_t run = choice.run;
  CheckTarget(request);
  const std::vector<std::u16string> entryPath = EntryBelowSource(store, request.entry);
  const std::u16string entry = EntryText(entryPath);
  const std::string runName = store.runs[run].name;
  if (request.dryRun) out.line("DRY RUN");
  if (!choice.note.empty()) out.line(choice.note);
  out.line("Restoring " + ToConsoleText(entry) + " as of " + runName + " into " +
           Quoted(request.target));

  const ClockTime readStart = CurrentPlatform().clockTicks();
  // Only the entry's path and what lies below it are read.
  const NameCase names = StoreNameCase(request.storePath);
  const StateAsOf state = BuildStateAsOf(store, run, {entryPath, names});
  out.line("Reading the store... " + PhaseSeconds(readStart, CurrentPlatform().clockTicks()) + "s");
  std::int64_t failures = 0;
  for (const std::string& line : state.readErrors) {
    out.line(line);
    ++failures;
  }
  for (const MissingEntry& missing : state.missing) {
    if (!missing.entry.isAtOrBelow(entryPath)) continue;
    out.line("   NOT BACKED UP : " + missing.entry.shown() + " : " + missing.reason);
    ++failures;
  }
  // Where the store's volume ignores letter case, so does the entry typed.
  const std::vector<std::u16string> spelled = SpellingInTree(*state.root, entryPath, names);
  // What the records say the entry holds: each file is checked as it is copied, and one the
  // store no longer holds where they put it is named.
  const RecordedFiles recorded(store, run, spelled);
  if (const std::optional<std::string> line = recorded.carriedProblemLine()) {
    out.line(*line);
    ++failures;
  }
  const std::u16string relative = spelled.empty() ? std::u16string() : EntryText(spelled);
  const StateNode* node = FindNode(*state.root, spelled);
  if (!node) {
    const std::int64_t missing = ReportMissingEntry(recorded, relative, out);
    if (failures + missing > 0) return kSomeFailed;
    throw Stop{ToConsoleText(entry) + " did not exist as of " + runName + "; " +
               RunsHolding(store, entryPath, names)};
  }
  CheckWhatIsInTheWay(request, *node, relative, out);
  if (!request.dryRun) CurrentPlatform().createFolders(request.target);
  const CopyCounts counts =
      RestoreEntry(*node, relative, request.target, request.dryRun, recorded, out);
  failures += counts.failures;
  out.line(std::string(request.dryRun ? "Would restore " : "Restored ") +
           Counted(counts.files, "file") + " and " + Counted(counts.folders, "folder"));
  if (counts.unchecked > 0) {
    out.line("Of these, " + Counted(counts.unchecked, "file") +
             " no run record vouches for (restored as the store holds them, unchecked)");
  }
  out.line("Done in " + TotalSeconds(clockStart, CurrentPlatform().clockTicks()) + "s");
  return failures > 0 ? kSomeFailed : kDone;
}

// Shows how far a verification got on a status line, as a backup shows its copies: files
// and bytes out of the totals the records give, the rate, and the time left. Drawn only when
// standard error is a console; output lines step aside for it.
class VerifyStatus : public VerifyProgress {
 public:
  explicit VerifyStatus(ConsoleOut& out)
      : out_(out),
        meter_(CurrentPlatform()),
        line_(
            CurrentPlatform(),
            [this](std::size_t width) {
              const ProgressReading reading = meter_.read();
              return StatusDrawing{StatusText(reading, width), reading.phaseNumber};
            },
            kStatusRedrawGapTicks) {
    out_.showThrough(&line_);
  }
  ~VerifyStatus() override {
    out_.showThrough(nullptr);
    line_.close();
  }
  VerifyStatus(const VerifyStatus&) = delete;
  VerifyStatus& operator=(const VerifyStatus&) = delete;

  void toRead(std::int64_t files, std::uint64_t bytes) override {
    meter_.startCopying("Verifying", files, static_cast<std::int64_t>(bytes));
    line_.refresh();
  }
  void piece(std::uint64_t bytes) override {
    meter_.addBytesInProgress(static_cast<std::int64_t>(bytes));
    line_.refresh();
  }
  void fileDone(std::uint64_t recordedSize) override {
    meter_.addCopied(1, static_cast<std::int64_t>(recordedSize));
    line_.refresh();
  }

 private:
  ConsoleOut& out_;
  ProgressMeter meter_;
  StatusLine line_;
};

// Reads every file of a run's state and checks it against its recorded hash. A backup that
// runs meanwhile would change what is read, so the store is locked as for a restore.
int Verify(const RestoreRequest& request, ConsoleOut& out) {
  const ClockTime clockStart = CurrentPlatform().clockTicks();
  const StoreLock lock = LockStore(request.storePath);
  if (lock.backupRunning) {
    throw Stop{"a backup is running on this store : verify it once the backup ends"};
  }
  const StoreRuns store = OpenStore(request.storePath);
  const RunChoice choice = ChooseRun(store, request.asked);
  const std::size_t run = choice.run;
  const std::string runName = store.runs[run].name;
  if (!choice.note.empty()) out.line(choice.note);
  const std::vector<std::u16string> entryPath = EntryBelowSource(store, request.entry);
  out.line("Verifying " + ToConsoleText(EntryText(entryPath)) + " as of " + runName + " in " +
           Quoted(request.storePath));
  out.flush();
  VerifyCounts counts;
  if (StatusLineWanted(CurrentPlatform())) {
    VerifyStatus status(out);
    counts = VerifyStateAsOf(store, run, entryPath, out, &status);
  } else {
    counts = VerifyStateAsOf(store, run, entryPath, out, nullptr);
  }
  out.line("Checked " + Counted(counts.checked, "file") + " (" + std::to_string(counts.bytes) +
           " bytes) : " + std::to_string(counts.damaged) + " damaged, " +
           std::to_string(counts.missing) + " missing, " + std::to_string(counts.unchecked) +
           " unchecked");
  if (!counts.affectedRuns.empty()) {
    std::string runs;
    for (const std::string& name : counts.affectedRuns) runs += (runs.empty() ? "" : ", ") + name;
    out.line("Runs whose state holds a damaged or missing file : " + runs);
  }
  out.line("Done in " + TotalSeconds(clockStart, CurrentPlatform().clockTicks()) + "s");
  const bool good = counts.damaged == 0 && counts.missing == 0 && counts.unchecked == 0;
  return good ? kDone : kSomeFailed;
}

int Perform(const RestoreRequest& request, ConsoleOut& out) {
  switch (request.command) {
    case RestoreCommand::ListRuns:
      return ListRuns(request, out);
    case RestoreCommand::ListVersions:
      return ListVersions(request, out);
    case RestoreCommand::Verify:
      return Verify(request, out);
    case RestoreCommand::Restore:
      break;
  }
  return Restore(request, out);
}

}  // namespace

int RunRestoreProgram(const std::vector<std::u16string>& arguments) {
  // Declared outside the try so that it outlives an exception: lines gathered before the throw are
  // still written, ahead of the error line, when out is flushed at destruction.
  ConsoleOut out;
  try {
    const RequestOutcome outcome = ReadRestoreRequest(arguments);
    if (const auto* early = std::get_if<RequestExit>(&outcome)) {
      // Written directly and not through out, whose line() would add a line end; out is still
      // empty, so no earlier text is overtaken.
      CurrentPlatform().writeStdout(early->text);
      CurrentPlatform().flushStdout();
      return early->exitStatus;
    }
    return Perform(std::get<RestoreRequest>(outcome), out);
  } catch (const Stop& stop) {
    out.line(kErrorLead + stop.message);
  } catch (const std::exception& error) {
    out.line(kErrorLead + std::string(error.what()));
  } catch (...) {
    out.line(std::string(kErrorLead) + "unknown error");
  }
  return kStopped;
}

}  // namespace tessaleaf
