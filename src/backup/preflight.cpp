#include "backup/preflight.h"

#include <cstdint>
#include <utility>

#include "cli/folder_overlap.h"
#include "filter/filter_set.h"
#include "filter/rules.h"
#include "log/log_vocabulary.h"
#include "log/logger.h"
#include "paths/name_case.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "store/backup_store.h"
#include "store/layout.h"
#include "store/record_reader.h"
#include "store/store_place.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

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

std::string DestinationInStoreError(const std::u16string& store) {
  return "Error : the destination lies inside the store " + Quoted(store) +
         " : back up into that store's own folder, or into a folder outside it";
}

// The path with links, "." and ".." resolved, so that two spellings of one folder compare
// equal; the path as given when it cannot be resolved.
std::u16string RealPath(const std::u16string& path) {
  return CurrentPlatform().resolvedPath(path).value_or(path);
}

// The rules of the user's rules file, read before anything in the destination is touched:
// a file that is missing or unreadable raises RulesFileError, which ends the run, since a run
// without the rules asked for would copy what they keep out.
std::vector<std::u16string> ReadUserRules(const Settings& settings) {
  if (settings.exclusionFile.empty()) return {};
  return ReadRules(settings.exclusionFile);
}

// Where the store lies in the source, as the listing writes a relative path (\backup\store),
// when the destination is a folder inside the source; empty when the two lie apart. Nothing
// when they overlap in a way no run can handle.
std::optional<std::u16string> StoreInSource(const std::u16string& source,
                                            const std::u16string& destination) {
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

// Whether the folder holds an entry of the user's: what the system keeps at a volume's root
// (System Volume Information, the recycle bin) is none.
bool HoldsEntries(const std::u16string& folder) {
  bool holds = false;
  CurrentPlatform().listFolder(folder, [&holds](EntryInfo&& entry) {
    if (entry.note != EntryNote::OperatingSystemOwn) holds = true;
  });
  return holds;
}

// `tessaleaf store docs` would copy the whole store into docs, and the next run the right way
// round would back that copy up. A store backed up into an empty folder, or into a store, is a
// second copy of a backup, which goes on with a warning (WarnAboutFolders).
std::optional<std::string> SwappedFoldersRefusal(const Settings& settings) {
  if (!IsStoreFolder(settings.sourcePath) || IsStoreFolder(settings.destinationPath) ||
      !HoldsEntries(settings.destinationPath)) {
    return std::nullopt;
  }
  return "Error : the source " + Quoted(settings.sourcePath) +
         " is a backup store and the destination " + Quoted(settings.destinationPath) +
         " is neither empty nor a store : the paths look swapped, give the folder to back up "
         "first and the store second (" +
         Quoted(settings.destinationPath) + " " + Quoted(settings.sourcePath) + ")";
}

// A dry run leaves the destination as it found it, lock file included: it takes the lock only
// when the file is there. Without it, no run has used this destination as a store yet; a run
// starting now cannot be harmed by a dry run, which changes nothing.
std::optional<std::unique_ptr<FolderLock>> LockDestination(const Settings& settings, RunMode mode) {
  Platform& platform = CurrentPlatform();
  if (mode == RunMode::DryRun &&
      !platform.exists(LockFilePath(settings.destinationPath))) {
    return std::unique_ptr<FolderLock>();
  }
  std::unique_ptr<FolderLock> lock = platform.tryLockFolder(settings.destinationPath, kLockFileName);
  if (!lock) return std::nullopt;
  return lock;
}

// Whether a path as DisplayFormOf shows it is whole, from a root: "/" on Linux; "\\" (the
// extended-length and network forms) or a drive ("C:\") on Windows. Older builds recorded a
// Linux source as it was typed, relative paths included.
bool IsWholePath(std::u16string_view shown) {
  if (shown.starts_with(u"/") || shown.starts_with(u"\\\\")) return true;
  return shown.size() >= 3 && shown[1] == u':' && (shown[2] == u'\\' || shown[2] == u'/');
}

// The source the store's newest run recorded, among those whose records name it whole: what the
// store is the backup of. Nothing for a store whose records name none so (no run yet, or only
// runs of older builds). A record that cannot be read is passed over.
std::optional<std::u16string> LastSource(const std::u16string& store) {
  const std::vector<DatedPath> records =
      ListDatedEntries(RunRecordsFolder(store), RunRecordPattern());
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    std::optional<std::u16string> source;
    try {
      source = RecordedSource(CurrentPlatform().readFile(record->path()));
    } catch (const FileSystemError&) {
      continue;
    }
    if (source && IsWholePath(*source)) return source;
  }
  return std::nullopt;
}

// Whether the recorded source `recorded` names the folder `source` (resolved): the same text, in
// either case where the source's file system ignores it (every Windows volume), or a path that
// still leads to that folder (a link, another spelling of the same drive).
bool SameSource(const std::u16string& recorded, const std::u16string& source) {
  Platform& platform = CurrentPlatform();
  const std::u16string shown = DisplayFormOf(source);
  if (SameName(recorded, shown, platform.volumeTraitsOf(source).names)) return true;
  const std::optional<FolderIdentity> before = platform.folderIdentity(NormalizePath(recorded));
  return before && before == platform.folderIdentity(source);
}

std::string OtherSourceError(const std::u16string& recorded, const std::u16string& source) {
  return "Error : this store backs up \"" + ToConsoleText(recorded) + "\", not " + Quoted(source) +
         " : back up each folder into a store of its own, or give --source-moved if the folder "
         "has moved";
}

std::string SourceMovedWarning(const std::u16string& recorded, const std::u16string& source) {
  return "Warning : the source has moved : this store backed up \"" + ToConsoleText(recorded) +
         "\" until now, " + Quoted(source) + " from this run on";
}

// A store is the backup of one folder: a run from another would empty its mirror of every entry
// of the first, which would then live on only until retention takes the history. The source
// the store's records name, when it is another folder than `source`; nothing otherwise.
std::optional<std::u16string> OtherRecordedSource(const std::u16string& store,
                                                  const std::u16string& source) {
  std::optional<std::u16string> recorded = LastSource(store);
  if (recorded && SameSource(*recorded, source)) return std::nullopt;
  return recorded;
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

// The line that refuses a source that vanished; nothing for one that did not.
std::optional<std::string> VanishedSourceRefusal(const Settings& settings,
                                                 const std::vector<std::u16string>& userRules) {
  switch (SourceVanished(settings, userRules)) {
    case EmptySource::Empty:
      return SourceEmptyError(settings.sourcePath);
    case EmptySource::AllExcluded:
      return SourceAllExcludedError(settings.sourcePath);
    case EmptySource::No:
      break;
  }
  return std::nullopt;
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

// One line for a source that holds the store, and one for a source that is itself a store (a
// second copy of a backup is a real use, but a source so named may still be a slip).
void WarnAboutFolders(const Settings& settings, const std::u16string& storeInSource,
                      Logger& logger) {
  if (!storeInSource.empty()) logger.writeLine(StoreInSourceWarning(storeInSource));
  if (IsStoreFolder(settings.sourcePath)) {
    logger.writeLine(SourceIsStoreWarning(settings.sourcePath));
  }
}

}  // namespace

std::optional<Clearance> Preflight(const Settings& settings, RunMode mode, Logger& logger) {
  if (!DirectoriesExist(settings, logger)) return std::nullopt;
  Clearance cleared;
  cleared.storePath = RealPath(settings.destinationPath);
  if (const std::optional<std::u16string> store = StoreHoldingPath(cleared.storePath)) {
    logger.writeLine(DestinationInStoreError(*store));
    return std::nullopt;
  }
  cleared.userRules = ReadUserRules(settings);
  cleared.sourcePath = RealPath(settings.sourcePath);
  const std::optional<std::u16string> storeInSource =
      StoreInSource(cleared.sourcePath, cleared.storePath);
  if (!storeInSource) {
    logger.writeLine("Error : source and destination overlap");
    return std::nullopt;
  }
  cleared.storeInSource = *storeInSource;
  if (std::optional<std::string> refusal = SwappedFoldersRefusal(settings)) {
    logger.writeLine(std::move(*refusal));
    return std::nullopt;
  }
  std::optional<std::unique_ptr<FolderLock>> lock = LockDestination(settings, mode);
  if (!lock) {
    logger.writeLine("Error : another run is using the destination");
    return std::nullopt;
  }
  cleared.lock = std::move(*lock);
  // A folder that moved (to a new drive) is said once with --source-moved; the run's record
  // then names it.
  const std::optional<std::u16string> otherSource =
      OtherRecordedSource(settings.destinationPath, cleared.sourcePath);
  if (otherSource && !settings.sourceMoved) {
    logger.writeLine(OtherSourceError(*otherSource, cleared.sourcePath));
    return std::nullopt;
  }
  if (std::optional<std::string> refusal = VanishedSourceRefusal(settings, cleared.userRules)) {
    logger.writeLine(std::move(*refusal));
    return std::nullopt;
  }
  if (mode == RunMode::DryRun) logger.writeLine(log_vocabulary::kDryRunLine);
  if (otherSource) logger.writeLine(SourceMovedWarning(*otherSource, cleared.sourcePath));
  WarnAboutRules(settings, cleared.userRules, logger);
  WarnAboutFolders(settings, cleared.storeInSource, logger);
  return cleared;
}

}  // namespace tessaleaf
