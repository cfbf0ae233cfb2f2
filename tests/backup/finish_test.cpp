// Finishing (finish.cpp): the record's end, the archived log, the last flush and the
// store's mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "progress/progress_meter.h"
#include "store/layout.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::Follows;
using testing::LinesOf;
using testing::LogText;
using testing::NamesIn;

using FinishTest = testing::BackupRunFixture;

// The README promises every run's log: a run that an error stops once it has opened the store
// archives its log too, the error line last.
TEST_F(FinishTest, ARunStoppedByAnErrorArchivesItsLog) {
  struct Case {
    const char* what;
    bool badRules;
    bool failedRename;
  };
  // A rules file that is not UTF-8 is no such case: it stops the run before the store is
  // touched (ABadRulesFileStopsTheRunBeforeTheStoreIsTouched).
  const Case cases[] = {
      {"a mirror that cannot be renamed", false, true},
  };
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> logsBefore = NamesIn(temp.path(u"dst\\logs"));
    Settings runSettings = settings();
    if (c.badRules) runSettings.exclusionFile = temp.path(u"rules.txt");
    if (c.failedRename) platform.refuseRenames();

    EXPECT_EQ(run(runSettings), RunOutcome::Stopped);

    const std::vector<std::string> output = lines();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back().rfind("Error : ", 0), 0u) << console;
    std::set<std::string> added;
    for (const std::string& name : NamesIn(temp.path(u"dst\\logs"))) {
      if (!logsBefore.contains(name)) added.insert(name);
    }
    ASSERT_EQ(added.size(), 1u) << console;
    EXPECT_EQ(LogText(temp.path(u"dst\\logs\\" + FromUtf8(*added.begin()))), console);
  }
}

// The flush that ends a run has a phase of its own; a dry run, which flushes nothing, ends on
// the retention.
TEST_F(FinishTest, ARunEndsOnTheFlushAndADryRunOnTheRetention) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ProgressMeter meter(platform);
  Settings dry = settings();
  dry.dryRun = true;

  ASSERT_EQ(run(dry, &meter), RunOutcome::Completed);
  EXPECT_EQ(meter.read().phase, "Applying retention");
  ASSERT_EQ(run(settings(), &meter), RunOutcome::Completed);
  EXPECT_EQ(meter.read().phase, "Flushing to disk");
}

TEST_F(FinishTest, TheLockIsFreeAgainWhenTheRunEnds) {
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_NE(NativePlatform().tryLockFolder(temp.path(u"dst"), kLockFileName), nullptr);
}

// A power cut took the end of a run: its record shows both copies planned and never ended (nor
// their files hashed: a hash line before a "synced" line shows a file whole on disk), and
// the lock file still holds its mark. The copy made again of one of them fails: the store stays
// marked, and the next run copies that one again, and only that one; then the mark is cleared.
TEST_F(FinishTest, AFailedCopyOfAnUnfinishedFileStaysPendingForTheNextRun) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::string stamp = ToUtf8(mirror()).substr(ToUtf8(mirror()).rfind("latest_") + 7);
  const std::u16string record =
      temp.path(u"dst\\.tessaleaf\\runs\\" + FromUtf8(stamp) + u".record");
  std::string cut;
  for (const std::string& line : LinesOf(testing::ReadTestFile(record))) {
    if (line.rfind("end\t", 0) != 0 && line.rfind("finish\t", 0) != 0 &&
        line.rfind("hash\t", 0) != 0) {
      cut += line + "\n";
    }
  }
  testing::WriteTestFile(record, cut);
  const std::u16string lock = temp.path(u"dst\\.tessaleaf.lock");
  testing::WriteTestFile(lock, "unfinished run " + stamp + "\n");

  platform.refuseCopiesEndingWith(u"\\a.txt");
  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  std::vector<std::string> output = lines();
  EXPECT_TRUE(
      Follows(output, "Searching for differences... 0.25s",
              "Interrupted run " + stamp + " left 2 entries unfinished : copying them again"))
      << console;
  EXPECT_TRUE(Follows(output, "REPLACE \\a.txt", "   COPY ERROR : \\a.txt : Access is denied."))
      << console;
  EXPECT_EQ(testing::ReadTestFile(lock), "unfinished run " + stamp + "\n");

  platform.clearFaults();
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  output = lines();
  EXPECT_TRUE(Follows(output, "Executing : ", "REPLACE \\a.txt")) << console;
  EXPECT_TRUE(Follows(output, "REPLACE \\a.txt", "Applying retention policy")) << console;
  EXPECT_NE(std::find(output.begin(), output.end(),
                      "Interrupted run " + stamp + " left 1 entry unfinished : copying them again"),
            output.end())
      << console;
  EXPECT_EQ(testing::ReadTestFile(lock), "last run finished\n");
}

}  // namespace
}  // namespace tessaleaf
