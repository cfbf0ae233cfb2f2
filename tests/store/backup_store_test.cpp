/*
 * Runs BackupStore against real destination folders and checks which folders it creates, renames
 * or leaves alone, and what it prints. A store is first constructed with the run's start time and
 * then opened; opening gives the newest earlier mirror the new start time as its name and sets up
 * a history folder named after the earlier run. With LookOnly the same facts are worked out and
 * the destination stays as it was. The last tests cover the helpers ListDatedEntries and
 * EnsureDirectory on their own.
 */
#include "store/backup_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ConsoleCapturePlatform;
using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

// The last field is the offset from UTC in minutes, and the time before it is local: 09:00 at 60
// is 08:00 UTC.
const Timestamp kPrevious{2024, 3, 4, 9, 0, 0, 60};  // 2024-03-04T090000+0100
const Timestamp kStart{2024, 3, 5, 14, 25, 30, 60};  // 2024-03-05T142530+0100

// The names in `folder`, sorted; every name as UTF-8.
std::vector<std::string> NamesIn(const std::u16string& folder) {
  std::vector<std::string> names;
  NativePlatform().listFolder(folder,
                              [&](EntryInfo&& entry) { names.push_back(ToUtf8(entry.name)); });
  std::sort(names.begin(), names.end());
  return names;
}

// Member order matters: root needs temp, and scoped installs platform, so platform comes before
// it. Destruction runs backwards, so the logger goes first, while the platform that captures its
// output is still there.
class BackupStoreTest : public ::testing::Test {
 protected:
  BackupStoreTest() { NativePlatform().createFolder(root); }

  std::string console() {
    // Waits for the logger before reading, as a line may have been logged and not yet have reached
    // the captured console.
    logger.waitUntilShown();
    return platform.console();
  }

  TempFolder temp;
  const std::u16string root = temp.path(u"dest");
  ConsoleCapturePlatform platform;
  ScopedPlatform scoped{platform};
  Logger logger;
};

TEST_F(BackupStoreTest, AFirstRunCreatesTheLayoutAndLeavesNoHistoryFolder) {
  BackupStore store(root, kStart, logger);
  // The constructor alone makes history and logs; the dated mirror appears only with open().
  EXPECT_EQ(NamesIn(root), (std::vector<std::string>{"history", "logs"}));

  store.open();
  EXPECT_EQ(console(), "Destination sub-folder : latest_2024-03-05T142530+0100\n");
  EXPECT_EQ(NamesIn(root),
            (std::vector<std::string>{"history", "latest_2024-03-05T142530+0100", "logs"}));
  EXPECT_EQ(NamesIn(JoinPath(root, u"latest_2024-03-05T142530+0100")), std::vector<std::string>{});
  // Nothing to save, so no history folder: a first run cut off leaves none behind.
  EXPECT_EQ(NamesIn(JoinPath(root, u"history")), std::vector<std::string>{});
  // Without an earlier mirror the previous run is the store's zero time, so code that reads it
  // still gets a value.
  EXPECT_EQ(store.previousRun().toUtcTicks(), store.zeroStamp.toUtcTicks());
}

// First runs of older builds made history\0-00-00T000000+0000 and removed it only at their end.
TEST_F(BackupStoreTest, AnEmptyHistoryFolderOfTheZeroTimeLeftByACutOffFirstRunIsRemoved) {
  WriteTestFile(JoinPath(root, u"latest_2024-03-04T090000+0100\\docs\\a.txt"), "a");
  NativePlatform().createFolders(JoinPath(root, u"history\\0-00-00T000000+0000"));

  BackupStore store(root, kStart, logger);
  store.open();

  EXPECT_EQ(NamesIn(JoinPath(root, u"history")),
            std::vector<std::string>{"2024-03-04T090000+0100"});
  // The whole output is compared, which also shows that an empty leftover is removed without a
  // warning.
  EXPECT_EQ(console(), "Destination sub-folder : latest_2024-03-05T142530+0100\n");
}

// A leftover with contents is kept under a usable date, one second before the oldest history
// folder: 08:00:00 on 1 March becomes 07:59:59 with the same offset. It thus sorts ahead of the
// real runs and collides with none of them here.
TEST_F(BackupStoreTest, AHistoryFolderOfTheZeroTimeThatHoldsEntriesIsRenamedBeforeTheOldestRun) {
  WriteTestFile(JoinPath(root, u"latest_2024-03-04T090000+0100\\docs\\a.txt"), "a");
  WriteTestFile(JoinPath(root, u"history\\2024-03-01T080000+0100\\b.txt"), "b");
  WriteTestFile(JoinPath(root, u"history\\0-00-00T000000+0000\\kept\\c.txt"), "c");

  BackupStore store(root, kStart, logger);
  store.open();

  EXPECT_EQ(NamesIn(JoinPath(root, u"history")),
            (std::vector<std::string>{"2024-03-01T075959+0100", "2024-03-01T080000+0100",
                                      "2024-03-04T090000+0100"}));
  EXPECT_EQ(ReadTestFile(JoinPath(root, u"history\\2024-03-01T075959+0100\\kept\\c.txt")), "c");
  EXPECT_EQ(console(),
            "Destination sub-folder : latest_2024-03-05T142530+0100\n"
            "Warning : history\\0-00-00T000000+0000, left by a first run that was cut off, holds "
            "entries : renamed history\\2024-03-01T075959+0100\n");
}

TEST_F(BackupStoreTest, ASecondRunRenamesTheMirrorAndKeepsItsHistoryFolder) {
  WriteTestFile(JoinPath(root, u"latest_2024-03-04T090000+0100\\docs\\a.txt"), "a");

  BackupStore store(root, kStart, logger);
  store.open();

  // The two stamps part ways: the mirror takes the start of this run, while the history folder
  // takes the stamp the mirror had before. The files move along with the rename.
  EXPECT_EQ(store.currentMirror().path(), JoinPath(root, u"latest_2024-03-05T142530+0100"));
  EXPECT_EQ(store.historyFolder().path(), JoinPath(root, u"history\\2024-03-04T090000+0100"));
  EXPECT_EQ(ReadTestFile(JoinPath(root, u"latest_2024-03-05T142530+0100\\docs\\a.txt")), "a");
  EXPECT_EQ(NamesIn(root),
            (std::vector<std::string>{"history", "latest_2024-03-05T142530+0100", "logs"}));
  // Kept even though nothing was saved into it.
  EXPECT_EQ(NamesIn(JoinPath(root, u"history")),
            std::vector<std::string>{"2024-03-04T090000+0100"});
  EXPECT_EQ(store.previousRun().toUtcTicks(), kPrevious.toUtcTicks());
}

TEST_F(BackupStoreTest, OnlyTheNewestMirrorByItsMomentTakesTheNewName) {
  // By text the third sorts last, but it stands for 08:00 UTC; the second for 11:00 UTC.
  const std::u16string older = u"latest_2024-01-01T100000+0000";
  const std::u16string newest = u"latest_2024-01-01T120000+0100";
  const std::u16string earliest = u"latest_2024-01-01T130000+0500";
  for (const std::u16string& name : {older, newest, earliest}) {
    // Each mirror holds its own original name as text, so that after the rename the contents tell
    // which one was taken.
    WriteTestFile(JoinPath(root, name + u"\\from.txt"), ToUtf8(name));
  }

  BackupStore store(root, kStart, logger);
  store.open();

  EXPECT_EQ(ReadTestFile(JoinPath(root, u"latest_2024-03-05T142530+0100\\from.txt")),
            ToUtf8(newest));
  // The two mirrors that are not the newest stay under their old names, contents included.
  EXPECT_EQ(ReadTestFile(JoinPath(root, older + u"\\from.txt")), ToUtf8(older));
  EXPECT_EQ(ReadTestFile(JoinPath(root, earliest + u"\\from.txt")), ToUtf8(earliest));
  EXPECT_FALSE(NativePlatform().exists(JoinPath(root, newest)));
  // The history folder repeats the old stamp with its own offset, +0100, and is not converted to
  // the offset of the new run.
  EXPECT_EQ(store.historyFolder().path(), JoinPath(root, u"history\\2024-01-01T120000+0100"));
}

// The name alone decides, not the kind of entry: the file is renamed like a folder would be, and
// the previous run is read from its stamp.
TEST_F(BackupStoreTest, AFileNamedLikeAMirrorCountsAsTheMirror) {
  WriteTestFile(JoinPath(root, u"latest_2024-03-04T090000+0100"), "a file");

  BackupStore store(root, kStart, logger);
  store.open();

  EXPECT_EQ(ReadTestFile(JoinPath(root, u"latest_2024-03-05T142530+0100")), "a file");
  EXPECT_EQ(store.previousRun().toUtcTicks(), kPrevious.toUtcTicks());
}

TEST_F(BackupStoreTest, NamesThePatternDoesNotRecogniseAreLeftAlone) {
  // In turn: a month and day that are no date, no stamp at all, a capital L, a missing underscore,
  // and an unrelated name. The match is therefore case-sensitive and needs a complete, valid
  // stamp.
  const std::vector<std::u16string> others = {u"latest_2024-13-xxT090000+0100", u"latest_",
                                              u"Latest_2024-03-04T090000+0100",
                                              u"latest2024-03-04T090000+0100", u"notes.txt"};
  for (const std::u16string& name : others) WriteTestFile(JoinPath(root, name), "x");

  BackupStore store(root, kStart, logger);
  store.open();

  EXPECT_EQ(
      NamesIn(root),
      (std::vector<std::string>{
          "Latest_2024-03-04T090000+0100", "history", "latest2024-03-04T090000+0100", "latest_",
          "latest_2024-03-05T142530+0100", "latest_2024-13-xxT090000+0100", "logs", "notes.txt"}));
  // None of the names counted as an earlier mirror, so the run begins with a new, empty one as a
  // first run does.
  EXPECT_EQ(NamesIn(JoinPath(root, u"latest_2024-03-05T142530+0100")), std::vector<std::string>{});
}

// A dry run's store: the same line, the same previous run, and the destination as it was.
TEST_F(BackupStoreTest, ALookOnlyStoreChangesNothingAndScansTheMirrorWhereItStands) {
  WriteTestFile(JoinPath(root, u"latest_2024-03-04T090000+0100\\docs\\a.txt"), "a");

  BackupStore store(root, kStart, logger, StoreUse::LookOnly);
  store.open();

  // The line names the folder a real run would use, although no such folder is made here.
  EXPECT_EQ(console(), "Destination sub-folder : latest_2024-03-05T142530+0100\n");
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"latest_2024-03-04T090000+0100"});
  // Nothing was renamed, so the mirror's path must keep the old stamp; a scan under the new name
  // would find nothing.
  EXPECT_EQ(store.currentMirror().path(), JoinPath(root, u"latest_2024-03-04T090000+0100"));
  EXPECT_EQ(store.previousRun().toUtcTicks(), kPrevious.toUtcTicks());
  EXPECT_TRUE(store.hasPreviousRun());
}

TEST_F(BackupStoreTest, ALookOnlyStoreOnAnEmptyDestinationCreatesNothing) {
  BackupStore store(root, kStart, logger, StoreUse::LookOnly);
  store.open();

  EXPECT_EQ(NamesIn(root), std::vector<std::string>{});
  EXPECT_FALSE(store.hasPreviousRun());
  // Its mirror names nothing, so that its scan finds an empty mirror.
  EXPECT_FALSE(NativePlatform().attributesOf(store.currentMirror().path()).has_value());
}

TEST(ListDatedEntriesTest, FilesAndFoldersOldestFirstByTheirMoment) {
  TempFolder temp;
  WriteTestFile(temp.path(u"log_2024-01-01T120000+0100.txt"), "");              // 11:00 UTC
  WriteTestFile(temp.path(u"log_2024-01-01T100000+0000.txt"), "");              // 10:00 UTC
  NativePlatform().createFolder(temp.path(u"log_2024-01-01T130000+0500.txt"));  // 08:00 UTC
  // The stamp and the ending before .bak are right, but the pattern has to fit the whole name.
  WriteTestFile(temp.path(u"log_2024-01-01T130000+0500.txt.bak"), "");
  WriteTestFile(temp.path(u"log_.txt"), "");

  // Matches log, an underscore, a stamp and .txt. With both parts empty, as in the tests below, a
  // bare stamp is the whole name.
  const NamePattern logs("log", "txt");
  std::vector<std::u16string> paths;
  for (const DatedPath& entry : ListDatedEntries(temp.path(), logs)) paths.push_back(entry.path());

  EXPECT_EQ(paths, (std::vector<std::u16string>{temp.path(u"log_2024-01-01T130000+0500.txt"),
                                                temp.path(u"log_2024-01-01T100000+0000.txt"),
                                                temp.path(u"log_2024-01-01T120000+0100.txt")}));
}

TEST(ListDatedEntriesTest, AMissingFolderGivesNoEntries) {
  TempFolder temp;
  // A missing folder gives an empty list and no exception, so a caller need not check for it
  // first.
  EXPECT_TRUE(ListDatedEntries(temp.path(u"missing"), NamePattern("", "")).empty());
}

TEST(ListDatedEntriesTest, ANameThatIsNotValidUtf16IsSkippedAndListingGoesOn) {
  TempFolder temp;
  // A lone surrogate: on Linux the name's byte 0xFF, on Windows an unpaired UTF-16 unit.
  try {
    WriteTestFile(temp.path(u"2024-01-01T100000+0000\xDCFF"), "");
  } catch (const FileSystemError& error) {
    GTEST_SKIP() << "this file system refuses the name: " << error.what();
  }
  // Has the same stamp without the stray unit, so finding it shows that the bad name did not end
  // the listing.
  NativePlatform().createFolder(temp.path(u"2024-01-01T100000+0000"));

  const std::vector<DatedPath> entries = ListDatedEntries(temp.path(), NamePattern("", ""));

  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path(), temp.path(u"2024-01-01T100000+0000"));
}

TEST(EnsureDirectoryTest, CreatesOneMissingLevelAndLeavesAnExistingFolderAlone) {
  TempFolder temp;
  WriteTestFile(temp.path(u"kept\\inside.txt"), "x");

  EnsureDirectory(temp.path(u"kept"));
  EnsureDirectory(temp.path(u"made"));

  EXPECT_EQ(ReadTestFile(temp.path(u"kept\\inside.txt")), "x");
  // A missing folder counts as attributes 0 here, which fails the comparison instead of reading an
  // empty optional.
  EXPECT_EQ(NativePlatform().attributesOf(temp.path(u"made")).value_or(0) & kAttributeDirectory,
            kAttributeDirectory);
  try {
    // Only the last level is created, so the missing folder no makes this fail. Without an
    // exception, FAIL on the next line ends the test as failed.
    EnsureDirectory(temp.path(u"no\\parent"));
    FAIL() << "no error raised";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "create_directory");
  }
}

}  // namespace
}  // namespace tessaleaf
