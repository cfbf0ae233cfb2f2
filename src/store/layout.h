// Every name of a store, made and parsed here and nowhere else: a name on disk changes in this
// file alone. Nothing here touches the file system.
//
// Inside the destination folder D, the store's root (T is a run's name: the Timestamp text
// form of its start, such as 2024-03-05T142530+0100):
//
//   D\latest_T                       the mirror, as of the run T
//   D\history\T                      what the run after T replaced or removed in the mirror
//   D\logs\log_T.txt                 the archived log of the run T
//   D\.tessaleaf.lock                the lock a run holds (Platform::tryLockFolder)
//   D\.tessaleaf\                    the store's own folder:
//     store-id                       the store's identity (store_identity.h)
//     .store-id.tessaleaf-tmp        an identity being written, renamed onto store-id
//     time-probe                     the file the time step is measured on (time_probe.h)
//     renaming                       the note of a wrong-clock repair (clock_check.h)
//     runs\T.record                  the run record of the run T (record_format.h)
//     runs\carried.hashes            the hashes carried past retention (carried_hashes.h)
//     runs\carried.hashes.new        carried hashes being written, renamed onto their place
//
// Every other name in D that starts with ".tessaleaf" is kept for the store too. The
// platform's own temporary copies (`.`name`.tessaleaf-tmp`, IsTemporaryCopyName) may lie
// anywhere a copy writes; they are the copy's names, made and recognised by the platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "time/dated_path.h"
#include "time/timestamp.h"

namespace tessaleaf {

// The lock file's name in D. The platform locks a file in a folder without knowing what a
// store is, so the store hands it the name (Platform::tryLockFolder); the platform sits below
// the store and could not take it from here.
inline constexpr std::u16string_view kLockFileName = u".tessaleaf.lock";
std::u16string LockFilePath(const std::u16string& root);  // root\.tessaleaf.lock

// The names of the entries in D that a scan of a source holding the store leaves out even
// before they exist: history, logs and the lock file.
std::vector<std::u16string> FixedEntryNames();

// How dated names are built (time/dated_path.h), one pattern for each kind of dated entry.
NamePattern MirrorPattern();     // latest_T, in D
NamePattern HistoryPattern();    // T, in D\history
NamePattern LogPattern();        // log_T.txt, in D\logs
NamePattern RunRecordPattern();  // T.record, in D\.tessaleaf\runs

// The folders of the store at `root` (in the program's path form).
std::u16string HistoryFolder(const std::u16string& root);     // root\history
std::u16string LogsFolder(const std::u16string& root);        // root\logs
std::u16string OwnFolder(const std::u16string& root);         // root\.tessaleaf
std::u16string RunRecordsFolder(const std::u16string& root);  // root\.tessaleaf\runs

// The dated entries of the run `run` in the store at `root`.
DatedPath MirrorOfRun(const std::u16string& root, const Timestamp& run);   // root\latest_T
DatedPath HistoryOfRun(const std::u16string& root, const Timestamp& run);  // root\history\T
DatedPath LogOfRun(const std::u16string& root, const Timestamp& run);      // root\logs\log_T.txt
DatedPath RecordOfRun(const std::u16string& root, const Timestamp& run);   // ...\runs\T.record

// A folder of dated entries and how their names are built.
struct DatedFolder {
  std::u16string folder;
  NamePattern pattern;
};
// Every folder of the store at `root` whose entries are named after runs: the mirrors (root),
// the history folders, the archived logs and the run records, in that order.
std::vector<DatedFolder> DatedFoldersOf(const std::u16string& root);

// For readers that keep a run's name as the text the store spells it with (`run`, which may
// carry another offset than the clock gives): "latest_T", and "history\T", relative to D.
std::u16string MirrorName(std::string_view run);
std::u16string HistoryPlace(std::string_view run);

// The files of the store's own folder, and of its records folder, at `root`.
std::u16string StoreIdentityPath(const std::u16string& root);       // store-id
std::u16string StoreIdentityAsidePath(const std::u16string& root);  // .store-id.tessaleaf-tmp
std::u16string TimeProbePath(const std::u16string& root);           // time-probe
std::u16string RepairNotePath(const std::u16string& root);          // renaming
std::u16string CarriedHashesPath(const std::u16string& root);       // runs\carried.hashes
std::u16string CarriedHashesAsidePath(const std::u16string& root);  // runs\carried.hashes.new

// The folder of the store a name lies in.
enum class StoreFolder {
  Root,     // D
  History,  // D\history
  Logs,     // D\logs
  Own,      // D\.tessaleaf
  Records,  // D\.tessaleaf\runs
};

// What a name of the store stands for.
enum class StoreNameType {
  Mirror,         // Root: latest_T
  HistoryFolder,  // Root: history
  LogsFolder,     // Root: logs
  LockFile,       // Root: .tessaleaf.lock
  OwnFolder,      // Root: .tessaleaf
  Reserved,       // Root: any other name that starts with ".tessaleaf"
  History,        // History: T
  Log,            // Logs: log_T.txt
  StoreIdentity,  // Own: store-id
  StoreIdentityAside,
  TimeProbe,
  RepairNote,
  RecordsFolder,  // Own: runs
  RunRecord,      // Records: T.record
  CarriedHashes,
  CarriedHashesAside,
};

struct StoreName {
  StoreNameType type;
  std::optional<Timestamp> run;  // for the dated names: the run the name is named after
};

// What `name`, found directly in `folder`, stands for; nothing when it is none of the store's
// names there (a user's file, a name that only looks like one). Names are compared byte for
// byte, letter case included. Never raises.
std::optional<StoreName> ParseStoreName(StoreFolder folder, std::u16string_view name);

// Whether `name`, directly in D, is one of the store's own entries (ParseStoreName of Root).
bool IsStoreEntryName(std::u16string_view name);

}  // namespace tessaleaf
