/*
 * Turns store names into paths and back by text work alone, with no state and no required order of
 * calls. The path functions join the constants below onto a root or give a pattern and a run to
 * DatedPath. In the other direction ParseStoreName picks a parser by folder, which compares the
 * fixed names and, where the folder holds dated entries, tries that folder's pattern. Both
 * directions use the same constants and patterns, so a name built here is recognised here.
 */
#include "store/layout.h"

#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

// These are names on disk: with another text here, the entries of existing stores are neither
// found nor recognised.
constexpr std::u16string_view kHistoryFolder = u"history";
constexpr std::u16string_view kLogsFolder = u"logs";
// Also the lead of every name in D that the store keeps for itself.
constexpr std::u16string_view kOwnFolder = u".tessaleaf";
constexpr std::u16string_view kRecordsFolder = u"runs";
constexpr std::u16string_view kStoreIdentity = u"store-id";
constexpr std::u16string_view kTimeProbe = u"time-probe";
constexpr std::u16string_view kRepairNote = u"renaming";
constexpr std::u16string_view kCarriedHashes = u"carried.hashes";
// Never read: a cut while it is written leaves at most this, which the next write replaces.
constexpr std::u16string_view kCarriedHashesAside = u"carried.hashes.new";

// Written as the platform names a temporary copy, so that whatever passes over those passes
// over an identity cut off while it was written.
std::u16string StoreIdentityAsideName() {
  // Built from the platform's suffix instead of spelled out, so it follows a change of that
  // suffix; the path function and the parser both call this.
  return u"." + std::u16string(kStoreIdentity) + std::u16string(kTemporaryCopySuffix);
}

std::u16string Join(const std::u16string& folder, std::u16string_view name) {
  return JoinPath(folder, std::u16string(name));
}

// The run a dated name is named after, when `pattern` makes it.
std::optional<Timestamp> RunNamedBy(std::u16string_view name, const NamePattern& pattern) {
  // Patterns work on UTF-8, so a name that does not convert is no dated name. The match comes
  // first, so that timestampOf gets only names of the pattern's form.
  const std::optional<std::string> utf8 = TryToUtf8(name);
  if (!utf8 || !pattern.matches(*utf8)) return std::nullopt;
  return pattern.timestampOf(*utf8);
}

// A result from here has its run set, one from Named has none: callers must look at the type or
// test `run` before reading it.
std::optional<StoreName> Dated(std::u16string_view name, const NamePattern& pattern,
                               StoreNameType type) {
  if (const std::optional<Timestamp> run = RunNamedBy(name, pattern)) return StoreName{type, run};
  return std::nullopt;
}

std::optional<StoreName> Named(StoreNameType type) { return StoreName{type, std::nullopt}; }

std::optional<StoreName> ParseRootName(std::u16string_view name) {
  if (name == kHistoryFolder) return Named(StoreNameType::HistoryFolder);
  if (name == kLogsFolder) return Named(StoreNameType::LogsFolder);
  if (name == kLockFileName) return Named(StoreNameType::LockFile);
  if (name == kOwnFolder) return Named(StoreNameType::OwnFolder);
  // Must follow the exact comparisons: ".tessaleaf" and ".tessaleaf.lock" start with the same lead
  // and would come out as Reserved. A name such as ".tessaleaf-x" gets here.
  if (name.starts_with(kOwnFolder)) return Named(StoreNameType::Reserved);
  return Dated(name, MirrorPattern(), StoreNameType::Mirror);
}

// Unlike in the root, an unknown name here gives nothing; there is no Reserved for the own folder.
std::optional<StoreName> ParseOwnName(std::u16string_view name) {
  if (name == kStoreIdentity) return Named(StoreNameType::StoreIdentity);
  if (name == StoreIdentityAsideName()) return Named(StoreNameType::StoreIdentityAside);
  if (name == kTimeProbe) return Named(StoreNameType::TimeProbe);
  if (name == kRepairNote) return Named(StoreNameType::RepairNote);
  if (name == kRecordsFolder) return Named(StoreNameType::RecordsFolder);
  return std::nullopt;
}

std::optional<StoreName> ParseRecordsName(std::u16string_view name) {
  if (name == kCarriedHashes) return Named(StoreNameType::CarriedHashes);
  if (name == kCarriedHashesAside) return Named(StoreNameType::CarriedHashesAside);
  return Dated(name, RunRecordPattern(), StoreNameType::RunRecord);
}

}  // namespace

std::u16string LockFilePath(const std::u16string& root) { return Join(root, kLockFileName); }

std::vector<std::u16string> FixedEntryNames() {
  return {std::u16string(kHistoryFolder), std::u16string(kLogsFolder),
          std::u16string(kLockFileName)};
}

// The lead goes before the run and the extension after it; an empty one leaves out its part, so a
// history folder's name is the bare run.
NamePattern MirrorPattern() { return NamePattern("latest", ""); }
NamePattern HistoryPattern() { return NamePattern("", ""); }
NamePattern LogPattern() { return NamePattern("log", "txt"); }
NamePattern RunRecordPattern() { return NamePattern("", "record"); }

std::u16string HistoryFolder(const std::u16string& root) { return Join(root, kHistoryFolder); }
std::u16string LogsFolder(const std::u16string& root) { return Join(root, kLogsFolder); }
std::u16string OwnFolder(const std::u16string& root) { return Join(root, kOwnFolder); }
std::u16string RunRecordsFolder(const std::u16string& root) {
  return Join(OwnFolder(root), kRecordsFolder);
}

// The four entries of a run are tied together only by the timestamp in their names, which is why a
// rename of a run has to reach each of them.
DatedPath MirrorOfRun(const std::u16string& root, const Timestamp& run) {
  return DatedPath(run, MirrorPattern(), root);
}
DatedPath HistoryOfRun(const std::u16string& root, const Timestamp& run) {
  return DatedPath(run, HistoryPattern(), HistoryFolder(root));
}
DatedPath LogOfRun(const std::u16string& root, const Timestamp& run) {
  return DatedPath(run, LogPattern(), LogsFolder(root));
}
DatedPath RecordOfRun(const std::u16string& root, const Timestamp& run) {
  return DatedPath(run, RunRecordPattern(), RunRecordsFolder(root));
}

// The clock check collects run names and the repair renames entries by walking this list: a dated
// kind missing here would keep its old name after a repair.
std::vector<DatedFolder> DatedFoldersOf(const std::u16string& root) {
  return {{root, MirrorPattern()},
          {HistoryFolder(root), HistoryPattern()},
          {LogsFolder(root), LogPattern()},
          {RunRecordsFolder(root), RunRecordPattern()}};
}

std::u16string MirrorName(std::string_view run) { return FromUtf8(MirrorPattern().format(run)); }

// Relative to the root, so the separator is written out. The run's text goes in unparsed:
// "2024-03-05T142530+0100" gives "history\2024-03-05T142530+0100", offset as spelled.
std::u16string HistoryPlace(std::string_view run) {
  return std::u16string(kHistoryFolder) + u"\\" + FromUtf8(HistoryPattern().format(run));
}

std::u16string StoreIdentityPath(const std::u16string& root) {
  return Join(OwnFolder(root), kStoreIdentity);
}
std::u16string StoreIdentityAsidePath(const std::u16string& root) {
  return Join(OwnFolder(root), StoreIdentityAsideName());
}
std::u16string TimeProbePath(const std::u16string& root) {
  return Join(OwnFolder(root), kTimeProbe);
}
std::u16string RepairNotePath(const std::u16string& root) {
  return Join(OwnFolder(root), kRepairNote);
}
std::u16string CarriedHashesPath(const std::u16string& root) {
  return Join(RunRecordsFolder(root), kCarriedHashes);
}
// In the same folder as the final file, so that putting it in place is a rename within one folder.
std::u16string CarriedHashesAsidePath(const std::u16string& root) {
  return Join(RunRecordsFolder(root), kCarriedHashesAside);
}

std::optional<StoreName> ParseStoreName(StoreFolder folder, std::u16string_view name) {
  switch (folder) {
    case StoreFolder::Root:
      return ParseRootName(name);
    case StoreFolder::History:
      return Dated(name, HistoryPattern(), StoreNameType::History);
    case StoreFolder::Logs:
      return Dated(name, LogPattern(), StoreNameType::Log);
    case StoreFolder::Own:
      return ParseOwnName(name);
    case StoreFolder::Records:
      // Leaves the switch for the return below, so every path returns a value. With no default
      // label, a compiler can warn of a folder added to the enum but not handled here.
      break;
  }
  return ParseRecordsName(name);
}

// Reserved names count too: ".tessaleaf-x" gives true although nothing here creates it.
bool IsStoreEntryName(std::u16string_view name) {
  return ParseStoreName(StoreFolder::Root, name).has_value();
}

}  // namespace tessaleaf
