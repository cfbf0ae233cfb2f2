// The backup run's own steps (backup_run.cpp): claiming the log, marking and opening the
// store, and a whole dry run.
#include "backup/backup_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "store/layout.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::NamesIn;
using testing::TempFolder;

using BackupRunTest = testing::BackupRunFixture;

// A dry run leaves a destination that is no store yet as it found it: no lock file, no store
// folders, no log (the lock's part is Preflight's: ADryRunTakesTheLockOnlyWhereTheLockFileIsThere).
TEST_F(BackupRunTest, ADryRunLeavesTheDestinationAsItFoundIt) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  Settings dry = settings();
  dry.dryRun = true;
  EXPECT_EQ(run(dry), RunOutcome::Completed);
  EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{});
}

// What a run leaves when it is killed after opening the store: its temporary log, and beside it
// the claim naming the store and the run, in the temporary log folder.
void LeaveInterruptedRun(const std::u16string& temporaryLogs, const std::string& id,
                         const std::u16string& store, const std::string& runName,
                         const std::string& log) {
  const std::u16string stem = JoinPath(temporaryLogs, FromUtf8("log_" + id));
  testing::WriteTestFile(stem + u".txt", log);
  testing::WriteTestFile(stem + u".store", "tessaleaf temporary log claim 1\nstore " +
                                               ToUtf8(store) + "\nrun " + runName + "\n");
}

// A killed run never archived its log. The next run on the same store archives it under the
// killed run's own name, and only a log that provably belongs to this store: claimed for this
// store by a run whose name the store holds. A log already archived is never replaced.
TEST_F(BackupRunTest, TheNextRunArchivesTheLogOfAnInterruptedRun) {
  struct Case {
    const char* what;
    bool otherStore;  // the claim names another store
    bool unknownRun;  // the claim's run left no name in this store
    bool alreadyArchived;
    bool dryRun;
    bool archived;   // the log is archived from the temporary folder
    bool leftAlone;  // the temporary log and claim stay
  };
  const Case cases[] = {
      {"killed after opening the store", false, false, false, false, true, false},
      {"a log of another store", true, false, false, false, false, true},
      {"another store that once had this path", false, true, false, false, false, true},
      {"killed after archiving its log", false, false, true, false, false, false},
      {"a dry run changes nothing", false, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    AddFile(folder.path(), u"src\\a.txt", "a");
    AddFolder(folder.path(), u"dst");
    AddFolder(folder.path(), u"tmp");
    platform.keepTemporaryLogsIn(folder.path(u"tmp"));
    // The killed run was the store's first: it had made the mirror under its own name.
    const std::string killed = "2024-03-05T142000+0000";
    AddFolder(folder.path(), u"dst\\logs");
    AddFolder(folder.path(), u"dst\\history");
    AddFile(folder.path(), u"dst\\latest_" + FromUtf8(killed) + u"\\a.txt", "a");
    if (c.alreadyArchived) {
      testing::WriteTestFile(folder.path(u"dst\\logs\\log_" + FromUtf8(killed) + u".txt"),
                             "archived by the run itself");
    }
    const std::u16string store = *NativePlatform().resolvedPath(folder.path(u"dst"));
    const std::string killedLog =
        "Destination sub-folder : latest_" + killed + "\nScanning source... ";
    LeaveInterruptedRun(folder.path(u"tmp"), "0123", c.otherStore ? store + u"-other" : store,
                        c.unknownRun ? "2024-03-05T141000+0000" : killed, killedLog);
    Settings runSettings(folder.path(u"src"), folder.path(u"dst"));
    runSettings.dryRun = c.dryRun;

    ASSERT_EQ(run(runSettings), RunOutcome::Completed);

    const std::u16string archivedPath =
        folder.path(u"dst\\logs\\log_" + FromUtf8(killed) + u".txt");
    const std::vector<std::string> output = lines();
    const std::size_t opened = c.dryRun ? 1 : 0;
    ASSERT_GT(output.size(), opened + 1) << console;
    if (c.archived) {
      EXPECT_EQ(testing::ReadTestFile(archivedPath), killedLog);
      EXPECT_EQ(output[opened + 1], "Log of an interrupted run archived : log_" + killed + ".txt");
    } else {
      EXPECT_EQ(output[opened + 1].rfind("Scanning source... ", 0), 0u) << console;
      if (c.alreadyArchived) {
        EXPECT_EQ(testing::ReadTestFile(archivedPath), "archived by the run itself");
      } else {
        EXPECT_FALSE(NativePlatform().exists(archivedPath));
      }
    }
    const std::set<std::string> left = c.leftAlone
                                           ? std::set<std::string>{"log_0123.store", "log_0123.txt"}
                                           : std::set<std::string>{};
    EXPECT_EQ(NamesIn(folder.path(u"tmp")), left);
    platform.keepTemporaryLogsIn({});
  }
}

// A claim is left only by a run that ended without removing it: while a run lives it holds the
// store's lock, and a run that cannot take the lock touches nothing.
TEST_F(BackupRunTest, TheLogOfARunStillHoldingTheStoreIsNeverTouched) {
  AddFolder(temp.path(), u"tmp");
  platform.keepTemporaryLogsIn(temp.path(u"tmp"));
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::string name = ToUtf8(mirror().substr(mirror().rfind(u"latest_") + 7));
  const std::u16string store = *NativePlatform().resolvedPath(temp.path(u"dst"));
  LeaveInterruptedRun(temp.path(u"tmp"), "0456", store, name, "still running");
  const std::unique_ptr<FolderLock> living = NativePlatform().tryLockFolder(temp.path(u"dst"), kLockFileName);
  ASSERT_NE(living, nullptr);

  EXPECT_EQ(run(settings()), RunOutcome::Stopped);

  EXPECT_EQ(NamesIn(temp.path(u"tmp")), (std::set<std::string>{"log_0456.store", "log_0456.txt"}));
  EXPECT_EQ(testing::ReadTestFile(temp.path(u"tmp\\log_0456.txt")), "still running");
  platform.keepTemporaryLogsIn({});
}

// The store's own folders are made private by a run that changes the store, never the
// store's folder itself (a drive's root, maybe); a dry run changes nothing. Missing rights
// are one warning line, and the run goes on.
TEST_F(BackupRunTest, ARunMakesTheStoresOwnFoldersPrivateAndSaysOnceWhenItMayNot) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string store = temp.path(u"dst");
  const std::vector<std::u16string> expected = {mirror(), store + u"\\history", store + u"\\logs",
                                                store + u"\\.tessaleaf"};
  EXPECT_EQ(platform.privateFolders(), expected);

  Settings dryRun = settings();
  dryRun.dryRun = true;
  const std::size_t before = platform.privateFolders().size();
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(dryRun), RunOutcome::Completed);
  EXPECT_EQ(platform.privateFolders().size(), before);

  platform.refuseKeepingPrivate("Access is denied.");
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  const std::string warning =
      "Warning : the store's folders could not be made private (Access is denied.): they keep "
      "the permissions they had";
  const std::vector<std::string> output = lines();
  EXPECT_EQ(std::count(output.begin(), output.end(), warning), 1) << console;
  EXPECT_EQ(platform.privateFolders().size(), before + 1);  // stops at the first refusal
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\b.txt"), "b");
}

// A console whose current folder lies inside the mirror keeps the mirror from being renamed:
// the run stops before it changes anything, and says what to do.
TEST_F(BackupRunTest, AMirrorHeldOpenStopsTheRunBeforeAnyChangeAndSaysWhy) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string before = mirror();
  const std::string mirrorName = ToUtf8(before.substr(before.find_last_of(u'\\') + 1));
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  const std::set<std::string> historyBefore = NamesIn(temp.path(u"dst\\history"));
  platform.refuseRenames();

  EXPECT_EQ(run(settings()), RunOutcome::Stopped);
  EXPECT_EQ(lines().back(),
            "Error : the mirror " + mirrorName +
                " cannot be renamed (Access is denied.): a program that holds it or a folder "
                "inside it open (a console or a window whose current folder is there) must let "
                "it go; nothing in the store was changed")
      << console;
  EXPECT_EQ(mirror(), before);
  EXPECT_EQ(testing::ReadTestFile(before + u"\\a.txt"), "a");
  EXPECT_EQ(NamesIn(temp.path(u"dst\\history")), historyBefore);
}

}  // namespace
}  // namespace tessaleaf
