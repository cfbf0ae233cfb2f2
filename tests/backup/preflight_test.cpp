// The checks before the store is touched (preflight.cpp), on real folders: only the console is
// captured.
#include "backup/preflight.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filter/rules.h"
#include "log/logger.h"
#include "paths/name_case.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "store/layout.h"
#include "store/record_format.h"
#include "support/console_capture.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::ConsoleCapturePlatform;
using testing::TempFolder;

constexpr char16_t kMirror[] = u"dst\\latest_2024-03-05T142530+0000";

// The names directly inside `folder`.
std::set<std::string> NamesIn(const std::u16string& folder) {
  std::set<std::string> names;
  NativePlatform().listFolder(folder,
                              [&names](EntryInfo&& entry) { names.insert(ToUtf8(entry.name)); });
  return names;
}

// A folder as the refusals quote it.
std::string Quoted(const std::u16string& path) { return "\"" + ToConsolePath(path) + "\""; }

class PreflightTest : public ::testing::Test {
 protected:
  PreflightTest() {
    AddFolder(temp.path(), u"src");
    AddFolder(temp.path(), u"dst");
  }

  Settings settings(const std::u16string& source = u"src",
                    const std::u16string& destination = u"dst") const {
    return Settings(temp.path(source), temp.path(destination));
  }

  // Preflight with the console captured into `console`, also when it raises.
  std::optional<Clearance> check(const Settings& checked, RunMode mode = RunMode::Update) {
    const std::size_t earlier = platform.console().size();
    std::optional<Clearance> cleared;
    std::exception_ptr raised;
    {
      ScopedPlatform scoped(platform);
      Logger logger;
      try {
        cleared = Preflight(checked, mode, logger);
      } catch (...) {
        raised = std::current_exception();
      }
    }
    console = platform.console().substr(earlier);
    if (raised) std::rethrow_exception(raised);
    return cleared;
  }

  TempFolder temp;
  ConsoleCapturePlatform platform;
  std::string console;
};

// The source is checked first: of two folders that are no directories, only the source is
// named.
TEST_F(PreflightTest, AFolderThatIsNoDirectoryIsRefusedTheSourceFirst) {
  AddFile(temp.path(), u"file.txt", "a file");
  struct Case {
    const char16_t* source;
    const char16_t* destination;
    std::string line;
  };
  const Case cases[] = {
      {u"missing", u"dst", "Error : missing source directory " + Quoted(temp.path(u"missing"))},
      {u"file.txt", u"dst", "Error : source is not a directory " + Quoted(temp.path(u"file.txt"))},
      {u"src", u"missing",
       "Error : missing destination directory " + Quoted(temp.path(u"missing"))},
      {u"src", u"file.txt",
       "Error : destination is not a directory " + Quoted(temp.path(u"file.txt"))},
      {u"missing", u"file.txt",
       "Error : missing source directory " + Quoted(temp.path(u"missing"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.source) + " into " + ToUtf8(c.destination));
    EXPECT_FALSE(check(settings(c.source, c.destination)));
    EXPECT_EQ(console, c.line + "\n");
    EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{});
  }
}

TEST_F(PreflightTest, OverlappingFoldersAreRefusedBeforeAnythingIsTouched) {
  AddFolder(temp.path(), u"dst\\inner");
  struct Case {
    const char16_t* source;
    const char16_t* destination;
  };
  const Case cases[] = {
      {u"dst\\inner", u"dst"},  // the store would overwrite its own source
      {u"dst", u"dst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.source) + " into " + ToUtf8(c.destination));
    EXPECT_FALSE(check(settings(c.source, c.destination)));
    EXPECT_EQ(console, "Error : source and destination overlap\n");
    EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{"inner"});
  }
}

// A destination inside a store's mirror would make a store inside a store, which the next run
// on the outer one would back up into its own history.
TEST_F(PreflightTest, ADestinationInsideAStoresOwnEntriesIsRefused) {
  AddFolder(temp.path(), std::u16string(kMirror) + u"\\inner");
  AddFolder(temp.path(), u"dst\\history");
  const std::u16string store = *NativePlatform().resolvedPath(temp.path(u"dst"));
  EXPECT_FALSE(check(settings(u"src", std::u16string(kMirror) + u"\\inner")));
  EXPECT_EQ(console, "Error : the destination lies inside the store " + Quoted(store) +
                         " : back up into that store's own folder, or into a folder outside "
                         "it\n");
  EXPECT_EQ(NamesIn(temp.path(kMirror)), std::set<std::string>{"inner"});
}

TEST_F(PreflightTest, ABadRulesFileStopsTheRunBeforeTheStoreIsTouched) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  testing::WriteTestFile(temp.path(u"rules.txt"), "\\caf\xe9\n");
  Settings withRules = settings();
  withRules.exclusionFile = temp.path(u"rules.txt");
  EXPECT_THROW(check(withRules), RulesFileError);
  EXPECT_EQ(console, "");
  EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{});
}

// The lock is held as long as the clearance lives; a run refused by it touches nothing.
TEST_F(PreflightTest, TheLockOfAnotherRunStopsTheRunBeforeTheStoreIsTouched) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  {
    const std::optional<Clearance> cleared = check(settings());
    ASSERT_TRUE(cleared);
    ASSERT_NE(cleared->lock, nullptr);
    EXPECT_EQ(NativePlatform().tryLockFolder(temp.path(u"dst"), kLockFileName), nullptr);
  }
  const std::unique_ptr<FolderLock> otherRun = NativePlatform().tryLockFolder(temp.path(u"dst"), kLockFileName);
  ASSERT_NE(otherRun, nullptr);
  EXPECT_FALSE(check(settings()));
  EXPECT_EQ(console, "Error : another run is using the destination\n");
  EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{".tessaleaf.lock"});
}

// A dry run creates no lock file; where a real run left one, it is locked like any run's.
TEST_F(PreflightTest, ADryRunTakesTheLockOnlyWhereTheLockFileIsThere) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  {
    const std::optional<Clearance> cleared = check(settings(), RunMode::DryRun);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->lock, nullptr);
    EXPECT_EQ(console, "DRY RUN\n");
    EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{});
  }
  const std::unique_ptr<FolderLock> otherRun = NativePlatform().tryLockFolder(temp.path(u"dst"), kLockFileName);
  ASSERT_NE(otherRun, nullptr);
  EXPECT_FALSE(check(settings(), RunMode::DryRun));
  EXPECT_EQ(console, "Error : another run is using the destination\n");
}

// An empty source while the mirror holds entries is an unplugged drive or a wrong path far
// more often than a wish to empty the backup; so is a source whose every entry the rules
// exclude. With nothing in the mirror to lose, an empty source is no such case.
TEST_F(PreflightTest, AnEmptySourceStopsTheRunWhileTheMirrorHoldsEntries) {
  testing::WriteTestFile(temp.path(u"rules.txt"), "cache\\\n");
  AddFile(temp.path(), u"all-excluded\\cache\\x.tmp", "cached");
  struct Case {
    const char16_t* source;
    bool withRules;
    std::string refusal;
  };
  const Case cases[] = {
      {u"src", false,
       "Error : empty source directory " + Quoted(temp.path(u"src")) +
           " while the mirror holds entries (--allow-empty-source lets the run empty it)"},
      {u"all-excluded", true,
       "Error : the exclusion rules leave out every entry of source directory " +
           Quoted(temp.path(u"all-excluded")) +
           " while the mirror holds entries (--allow-empty-source lets the run empty it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.source));
    TempFolder store;
    // As a run leaves it: the lock file is there, so the refusal's lock made none.
    AddFile(store.path(), u"latest_2024-03-05T142530+0000\\docs\\a.txt", "a");
    testing::WriteTestFile(store.path(u".tessaleaf.lock"), "last run finished\n");
    const std::set<std::string> before = NamesIn(store.path());
    Settings vanished(temp.path(c.source), store.path());
    if (c.withRules) vanished.exclusionFile = temp.path(u"rules.txt");

    EXPECT_FALSE(check(vanished));
    EXPECT_EQ(console, c.refusal + "\n");
    EXPECT_EQ(NamesIn(store.path()), before);
    EXPECT_EQ(NamesIn(store.path(u"latest_2024-03-05T142530+0000")), std::set<std::string>{"docs"});

    Settings meant = vanished;
    meant.allowEmptySource = true;
    EXPECT_TRUE(check(meant));
    EXPECT_EQ(console.find("Error"), std::string::npos) << console;
  }
}

TEST_F(PreflightTest, AnEmptySourceIntoAnEmptyMirrorIsNoVanishedSource) {
  EXPECT_TRUE(check(settings())) << "no mirror yet";
  AddFolder(temp.path(), kMirror);
  EXPECT_TRUE(check(settings())) << "an empty mirror";
  EXPECT_EQ(console, "");
}

// What a cleared run is told, and the lines it writes before any other: the dry run's mark
// first, then what the rules cannot mean, then the folders the user may not have meant.
TEST_F(PreflightTest, AClearedRunHoldsWhatTheChecksFoundAndWarnsFirst) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\backups\\b.txt", "b");
  AddFolder(temp.path(), u"src\\backups\\store");
  AddFolder(temp.path(), u"src\\latest_2024-03-05T142530+0000");
  AddFolder(temp.path(), u"src\\history");
  testing::WriteTestFile(temp.path(u"rules.txt"), "*.tmp\n\\cache\\\n");
  Settings inside = settings(u"src", u"src\\backups\\store");
  inside.exclusionFile = temp.path(u"rules.txt");

  const std::optional<Clearance> cleared = check(inside, RunMode::DryRun);
  ASSERT_TRUE(cleared);
  const std::vector<std::string> expected = {
      "DRY RUN",
      "Warning : exclusion rules file " + Quoted(temp.path(u"rules.txt")) +
          " line 1 : wildcards are not supported, \"*\" and \"?\" match only themselves",
      "Warning : the store lies inside the source, in \\backups\\store : only the store's own "
      "entries are left out of the backup, the rest of that folder is backed up",
      "Warning : the source " + Quoted(temp.path(u"src")) +
          " is a backup store : it is backed up like any other folder",
  };
  std::string lines;
  for (const std::string& line : expected) lines += line + "\n";
  EXPECT_EQ(console, lines);
  EXPECT_EQ(cleared->storeInSource, u"\\backups\\store");
  EXPECT_EQ(cleared->userRules, (std::vector<std::u16string>{u"*.tmp", u"\\cache\\"}));
  EXPECT_EQ(cleared->storePath, *NativePlatform().resolvedPath(inside.destinationPath));
  EXPECT_EQ(cleared->sourcePath, *NativePlatform().resolvedPath(inside.sourcePath));
}

// A record of a run at `name` (a run's start) in the store `store`, naming `source` as its
// first lines do; `bytes` in place of those lines when given.
void AddRecord(const std::u16string& store, const std::string& name, const std::u16string& source,
               const std::string& bytes = {}) {
  namespace format = record_format;
  const std::u16string records = JoinPath(JoinPath(store, u".tessaleaf"), u"runs");
  NativePlatform().createFolders(records);
  testing::WriteTestFile(
      JoinPath(records, FromUtf8(name + ".record")),
      !bytes.empty() ? bytes
                     : format::WithChecksums(
                           format::FirstLine() + format::Line(format::LineKind::Start, {name}) +
                           format::Line(format::LineKind::Source, {EscapeRecordText(source)})));
}

// Backing up Pictures into the store of Documents emptied the mirror of every document, with
// status 0 and no warning. A store is the backup of the source its newest run named whole: a
// run from another folder is refused before anything is touched, unless the source is said to
// have moved; records of older builds, which named a source as typed (relative on Linux),
// leave the store unrefused.
TEST_F(PreflightTest, ARunFromAnotherSourceThanTheStoresIsRefusedUnlessTheSourceMoved) {
  AddFolder(temp.path(), u"other");
  AddFolder(temp.path(), u"dst\\latest_2024-03-05T142530+0000");
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"other\\p.jpg", "p");
  const std::u16string src = DisplayFormOf(*NativePlatform().resolvedPath(temp.path(u"src")));
  const std::u16string other = DisplayFormOf(*NativePlatform().resolvedPath(temp.path(u"other")));
  std::u16string upper = src;
  upper.replace(upper.size() - 3, 3, u"SRC");
  const bool caseIgnored =
      NativePlatform().volumeTraitsOf(temp.path(u"src")).names == NameCase::Insensitive;
  const auto refusalFor = [&src](const std::u16string& recorded) {
    return "Error : this store backs up \"" + ToConsoleText(recorded) + "\", not \"" +
           ToConsoleText(src) +
           "\" : back up each folder into a store of its own, or give --source-moved if the "
           "folder has moved\n";
  };
  const std::string refusal = refusalFor(other);
  const std::string moved = "Warning : the source has moved : this store backed up \"" +
                            ToConsoleText(other) + "\" until now, \"" + ToConsoleText(src) +
                            "\" from this run on\n";
  struct Record {
    const char* name;
    std::u16string source;
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<Record> records;  // oldest first
    bool sourceMoved;
    std::string lines;  // what Preflight writes: a refusal or a warning, or nothing
  };
  std::vector<Case> cases = {
      {"no record yet", {}, false, ""},
      {"the store's own source", {{"2024-03-05T142530+0000", src}}, false, ""},
      {"another source", {{"2024-03-05T142530+0000", other}}, false, refusal},
      {"another source, said to have moved", {{"2024-03-05T142530+0000", other}}, true, moved},
      {"records of older builds, as typed", {{"2024-03-05T142530+0000", u"other"}}, false, ""},
      {"the newest record naming a whole path decides",
       {{"2024-03-05T142530+0000", other}, {"2024-03-06T142530+0000", u"src"}},
       false,
       refusal},
      {"an unreadable newest record is passed over",
       {{"2024-03-05T142530+0000", other}, {"2024-03-06T142530+0000", src, "not a record\n"}},
       false,
       refusal},
      {"a moved source, once recorded, is the store's",
       {{"2024-03-05T142530+0000", other}, {"2024-03-06T142530+0000", src}},
       false,
       ""},
      {"another letter case: the same folder where the file system ignores case",
       {{"2024-03-05T142530+0000", upper}},
       false,
       caseIgnored ? "" : refusalFor(upper)},
  };
  if (src.starts_with(u"/")) {
    // Linux: the kernel reads ".." wherever it stands; Windows takes an extended-length path
    // as it is.
    cases.push_back({"the same folder by another path",
                     {{"2024-03-05T142530+0000", src + u"/../src"}},
                     false,
                     ""});
  }
  // As a run leaves it: the lock file is there, so the checks' lock made none.
  testing::WriteTestFile(temp.path(u"dst\\.tessaleaf.lock"), "last run finished\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NativePlatform().removeAll(temp.path(u"dst\\.tessaleaf"));
    for (const Record& record : c.records) {
      AddRecord(temp.path(u"dst"), record.name, record.source, record.bytes);
    }
    const std::set<std::string> before = NamesIn(temp.path(u"dst"));
    Settings run = settings();
    run.sourceMoved = c.sourceMoved;
    const bool refused = c.lines.starts_with("Error");
    EXPECT_EQ(check(run).has_value(), !refused);
    EXPECT_EQ(console, c.lines);
    EXPECT_EQ(NamesIn(temp.path(u"dst")), before);
  }
}

// `tessaleaf store docs` warned that the source is a store, then copied the whole store into
// docs, and the next run the right way round backed that copy up. Into a folder that holds
// entries and is no store, the two paths are taken as swapped and refused before anything is
// touched; a second copy of a backup, into an empty folder or a store, goes on with the warning.
TEST_F(PreflightTest, AStoreAsTheSourceIsRefusedOnlyIntoAFolderThatHoldsOtherEntries) {
  AddFile(temp.path(), u"store\\latest_2024-03-05T142530+0000\\a.txt", "a");
  AddFolder(temp.path(), u"store\\history");
  testing::WriteTestFile(temp.path(u"store\\.tessaleaf.lock"), "last run finished\n");
  AddFile(temp.path(), u"docs\\a.txt", "a");
  AddFolder(temp.path(), u"docs folders\\photos");
  AddFolder(temp.path(), u"copy store\\history");
  AddFolder(temp.path(), u"copy store\\latest_2024-03-05T142530+0000");
  const std::string warning = "DRY RUN\nWarning : the source " + Quoted(temp.path(u"store")) +
                              " is a backup store : it is backed up like any other folder\n";
  const auto swapped = [this](const char16_t* destination) {
    return "Error : the source " + Quoted(temp.path(u"store")) +
           " is a backup store and the destination " + Quoted(temp.path(destination)) +
           " is neither empty nor a store : the paths look swapped, give the folder to back up "
           "first and the store second (" +
           Quoted(temp.path(destination)) + " " + Quoted(temp.path(u"store")) + ")\n";
  };
  struct Case {
    const char16_t* destination;
    std::string lines;
  };
  const Case cases[] = {
      {u"docs", swapped(u"docs")},
      {u"docs folders", swapped(u"docs folders")},  // folders alone are entries too
      {u"dst", warning},                            // empty: a second copy of the backup
      {u"copy store", warning},                     // a store already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.destination));
    const std::set<std::string> before = NamesIn(temp.path(c.destination));
    const bool refused = c.lines.starts_with("Error");
    EXPECT_EQ(check(settings(u"store", c.destination), RunMode::DryRun).has_value(), !refused);
    EXPECT_EQ(console, c.lines);
    if (refused) {
      EXPECT_EQ(check(settings(u"store", c.destination)).has_value(), false);
      EXPECT_EQ(NamesIn(temp.path(c.destination)), before) << "no lock file made";
    }
  }
}

}  // namespace
}  // namespace tessaleaf
