// Naming the run (run_name.cpp): a name after every run the store holds, whatever the
// clock says, and a retention that deletes nothing when the clock cannot age the store.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"
#include "time/timestamp.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::Follows;
using testing::kRunMoment;
using testing::LogText;
using testing::NamesIn;
using testing::TempFolder;

using RunNameTest = testing::BackupRunFixture;

TEST_F(RunNameTest, ARunInTheSecondOfTheNewestMirrorTakesTheNextSecondsName) {
  AddFolder(temp.path(), u"dst\\latest_2024-03-05T142530+0000");
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(lines().front(), "Destination sub-folder : latest_2024-03-05T142531+0000");
  EXPECT_EQ(NamesIn(temp.path(u"dst")),
            (std::set<std::string>{".tessaleaf", ".tessaleaf.lock", "history", "logs",
                                   "latest_2024-03-05T142531+0000"}));
  EXPECT_EQ(NamesIn(temp.path(u"dst\\history")), std::set<std::string>{"2024-03-05T142530+0000"});
  EXPECT_EQ(NamesIn(temp.path(u"dst\\logs")),
            std::set<std::string>{"log_2024-03-05T142531+0000.txt"});
}

// The run's clock reads 2024-03-05 14:25:30, behind the newest run in the store: a clock set
// back, or a dead clock battery. The run takes the second after the newest name the store
// holds, so it never saves into an existing history folder nor replaces an archived log, and
// its retention deletes nothing: the old history folder and log would be expired at 14:25:30.
TEST_F(RunNameTest, AClockBehindTheStoreNamesTheRunAfterItsNewestRunAndDeletesNothing) {
  struct Case {
    const char* what;
    std::vector<std::u16string> entries;  // made in the store besides the old ones below
    std::string newest;
    std::string named;
  };
  const Case cases[] = {
      {"the newest mirror is ahead",
       {u"latest_2024-03-05T160000+0000"},
       "2024-03-05T160000+0000",
       "2024-03-05T160001+0000"},
      {"a clock stepped back an hour: a history folder and a log are newer than the mirror",
       {u"latest_2024-03-05T140000+0000", u"history\\2024-03-05T150000+0000\\a.txt",
        u"logs\\log_2024-03-05T153000+0000.txt"},
       "2024-03-05T153000+0000",
       "2024-03-05T153001+0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder store;
    AddFile(store.path(), u"history\\2024-01-01T000000+0000\\old.txt", "old version");
    AddFile(store.path(), u"history\\2024-01-02T000000+0000\\old.txt", "older version");
    AddFile(store.path(), u"logs\\log_2024-01-01T000000+0000.txt", "old log");
    for (const std::u16string& entry : c.entries) {
      if (entry.starts_with(u"latest_")) {
        AddFile(store.path(), entry + u"\\a.txt", "a");
      } else {
        AddFile(store.path(), entry, "saved earlier");
      }
    }
    AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
    platform.steppingClock(kRunMoment, kTicksPerSecond / 4);

    EXPECT_EQ(run(settings(temp.path(u"src"), store.path())), RunOutcome::Completed);

    const std::vector<std::string> output = lines();
    ASSERT_GE(output.size(), 2u) << console;
    EXPECT_EQ(output[0],
              "Warning : the clock reads 2024-03-05T142530+0000, before the newest "
              "run in the store (" +
                  c.newest + "): this run is named " + c.named + " and retention deletes nothing");
    EXPECT_EQ(output[1], "Destination sub-folder : latest_" + c.named);
    for (const std::string& line : output) EXPECT_NE(line.rfind("Deleting ", 0), 0u) << line;
    for (const std::u16string& entry : c.entries) {
      if (!entry.starts_with(u"latest_")) {
        EXPECT_EQ(testing::ReadTestFile(store.path(entry)), "saved earlier");
      }
    }
    EXPECT_EQ(testing::ReadTestFile(store.path(u"history\\2024-01-01T000000+0000\\old.txt")),
              "old version");
    EXPECT_EQ(testing::ReadTestFile(store.path(u"history\\2024-01-02T000000+0000\\old.txt")),
              "older version");
    EXPECT_EQ(testing::ReadTestFile(store.path(u"logs\\log_2024-01-01T000000+0000.txt")),
              "old log");
    EXPECT_EQ(LogText(store.path(u"logs\\log_" + FromUtf8(c.named) + u".txt")), console);
  }
}

// Six daily runs, then one whose clock reads 2099, then runs with the right clock again. The
// run ahead would measure every history folder as decades old: it deletes nothing. The run
// after it finds that run alone named far ahead of a clock that follows every other run, and
// renames its entries one second before itself, so that the store's names follow the order of
// its runs again; from then on retention ages everything by that order. No version is lost
// on the way and nothing is overwritten.
TEST_F(RunNameTest, OneRunWithAClockFarAheadCostsNoVersionAndTheNextRightClockMendsTheStore) {
  constexpr std::int64_t kDay = 24 * 3600 * kTicksPerSecond;
  const std::u16string store = temp.path(u"dst");
  // Run `i` writes version `i` of a.txt into the source first.
  const auto runAt = [&](int i, std::int64_t clock) {
    AddFile(temp.path(), u"src\\a.txt", "version " + std::to_string(i),
            testing::kTestFileTime + i * kTicksPerSecond);
    platform.steppingClock(clock, kTicksPerSecond / 4);
    EXPECT_EQ(run(settings()), RunOutcome::Completed) << console;
  };
  // Every version of a.txt the store holds: the mirror's and each history folder's.
  const auto versions = [&] {
    std::set<std::string> held{testing::ReadTestFile(JoinPath(mirror(), u"a.txt"))};
    for (const std::string& name : NamesIn(JoinPath(store, u"history"))) {
      held.insert(
          testing::ReadTestFile(JoinPath(store, u"history\\" + FromUtf8(name) + u"\\a.txt")));
    }
    return held;
  };
  for (int day = 0; day < 6; ++day) runAt(day, kRunMoment + day * kDay);

  const std::int64_t year2099 = Timestamp::parse("2099-01-01T000000+0000")->toUtcTicks();
  runAt(6, year2099);
  EXPECT_EQ(lines().front(),
            "Warning : the clock reads 2099-01-01T000000+0000, more than 30 days after the newest "
            "run in the store (2024-03-10T142530+0000): retention deletes nothing in this run");
  for (const std::string& line : lines()) EXPECT_NE(line.rfind("Deleting ", 0), 0u) << line;
  EXPECT_EQ(versions().size(), 7u);

  // The right clock, a day after the sixth run.
  runAt(7, kRunMoment + 6 * kDay);
  EXPECT_EQ(lines().front(),
            "Warning : the newest run in the store (2099-01-01T000000+0000) is named more than 30 "
            "days after the clock (2024-03-11T142530+0000) and every other run: its clock was "
            "ahead, so its entries are renamed 2024-03-11T142529+0000 to keep the store's runs "
            "in order");
  EXPECT_EQ(lines()[1], "Destination sub-folder : latest_2024-03-11T142530+0000");
  for (const std::string& line : lines()) EXPECT_NE(line.rfind("Deleting ", 0), 0u) << line;
  EXPECT_EQ(NamesIn(JoinPath(store, u"history")),
            (std::set<std::string>{"2024-03-05T142530+0000", "2024-03-06T142530+0000",
                                   "2024-03-07T142530+0000", "2024-03-08T142530+0000",
                                   "2024-03-09T142530+0000", "2024-03-10T142530+0000",
                                   "2024-03-11T142529+0000"}));
  EXPECT_EQ(testing::ReadTestFile(store + u"\\history\\2024-03-11T142529+0000\\a.txt"),
            "version 6");
  EXPECT_TRUE(NamesIn(JoinPath(store, u"logs")).contains("log_2024-03-11T142529+0000.txt"));
  for (const std::string& name : NamesIn(JoinPath(store, u"logs"))) {
    EXPECT_EQ(name.find("2099"), std::string::npos) << name;
  }
  EXPECT_EQ(versions().size(), 8u);

  // The next runs are named by their own clock and warn no more.
  runAt(8, kRunMoment + 7 * kDay);
  EXPECT_EQ(lines().front(), "Destination sub-folder : latest_2024-03-12T142530+0000");
  EXPECT_EQ(versions().size(), 9u);

  // Retention works again, by the order of the runs: 31 days after the run that filled it,
  // the history folder of the first run goes, and the renamed run's folder, filled 30 days
  // before this run, stays.
  runAt(9, kRunMoment + 36 * kDay);
  EXPECT_TRUE(Follows(lines(), "Applying retention policy", "Deleting 2024-03-05T142530+0000"))
      << console;
  EXPECT_TRUE(NamesIn(JoinPath(store, u"history")).contains("2024-03-11T142529+0000"));
  EXPECT_FALSE(NamesIn(JoinPath(store, u"history")).contains("2024-03-05T142530+0000"));
}

}  // namespace
}  // namespace tessaleaf
