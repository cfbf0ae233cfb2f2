#include "recovery/unfinished_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/clock_check.h"
#include "support/note_lock.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::NoteLock;

const Timestamp kFirst{2026, 12, 17, 1, 40, 0, 60};
const Timestamp kSecond{2026, 12, 17, 2, 0, 5, 60};

TEST(UnfinishedRunTest, AStoreWithoutANoteHasNoUnfinishedRun) {
  NoteLock lock;
  EXPECT_EQ(FindUnfinishedRun(lock), std::nullopt);
}

TEST(UnfinishedRunTest, AMarkNamesItsRunUntilTheRunFinishes) {
  NoteLock lock;
  MarkRunUnfinished(lock, kFirst);
  EXPECT_EQ(lock.note(), "unfinished run 2026-12-17T014000+0100\n");
  const std::optional<UnfinishedRun> found = FindUnfinishedRun(lock);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->named);
  EXPECT_EQ(found->run.toString(), kFirst.toString());
  MarkRunFinished(lock);
  EXPECT_EQ(FindUnfinishedRun(lock), std::nullopt);
  EXPECT_NE(lock.note(), "") << "an empty file would need new space for the next mark";
}

// A run that starts after an unfinished one must not hide what that run wrote: were its own
// name kept and it too were cut off, files of the first run would look finished.
TEST(UnfinishedRunTest, TheEarliestUnfinishedRunIsKept) {
  NoteLock lock;
  MarkRunUnfinished(lock, kFirst);
  MarkRunUnfinished(lock, kSecond);
  EXPECT_EQ(FindUnfinishedRun(lock)->run.toString(), kFirst.toString());
}

// The wrong-clock repair renames a far-ahead run: its mark must follow, so that the next run
// still reads its record. Any other mark is no mark of that run. A repair cut off and finished
// by the next run carries the mark again: a mark carried already stays.
TEST(UnfinishedRunTest, AMarkFollowsItsRunToItsNewName) {
  NoteLock lock;
  MarkRunUnfinished(lock, kSecond);
  CarryUnfinishedMark(lock, kSecond, kFirst);
  EXPECT_EQ(lock.note(), "unfinished run 2026-12-17T014000+0100\n");
  CarryUnfinishedMark(lock, kSecond, kFirst);
  EXPECT_EQ(lock.note(), "unfinished run 2026-12-17T014000+0100\n");
  CarryUnfinishedMark(lock, kSecond, Timestamp{2026, 12, 17, 3, 0, 0, 60});
  EXPECT_EQ(lock.note(), "unfinished run 2026-12-17T014000+0100\n");
  MarkRunFinished(lock);
  CarryUnfinishedMark(lock, kFirst, kSecond);
  EXPECT_EQ(FindUnfinishedRun(lock), std::nullopt);
}

// The repair of a far-ahead run's names, with the run's mark-carrying step: whether a cut came
// before the mark moved or after it, the finished repair leaves the mark on the new name.
TEST(UnfinishedRunTest, TheWrongClockRepairCarriesTheMarkOfTheRunItRenames) {
  const Timestamp ahead{2099, 1, 1, 0, 0, 0, 0};
  const Timestamp renamed{2024, 3, 6, 11, 59, 59, 0};
  const std::string carried = "unfinished run 2024-03-06T115959+0000\n";
  {
    testing::TempFolder store;
    testing::WriteTestFile(store.path(u"latest_2099-01-01T000000+0000\\a.txt"), "mirror");
    NoteLock lock("unfinished run 2099-01-01T000000+0000\n");
    RepairRunNames(store.path(), {ahead, renamed}, CarryingMarkOf(lock));
    EXPECT_EQ(lock.note(), carried);
  }
  for (const char* mark : {"unfinished run 2099-01-01T000000+0000\n", carried.c_str()}) {
    SCOPED_TRACE(mark);
    testing::TempFolder store;
    testing::WriteTestFile(store.path(u"latest_2099-01-01T000000+0000\\a.txt"), "mirror");
    testing::WriteTestFile(store.path(u".tessaleaf\\renaming"),
                           "renaming 2099-01-01T000000+0000 to 2024-03-06T115959+0000\n");
    NoteLock lock(mark);
    ASSERT_TRUE(FinishCutRepair(store.path(), CarryingMarkOf(lock)));
    EXPECT_EQ(lock.note(), carried);
  }
}

// An older build marked the start in clock ticks: the run is known by its time only, and no
// record tells what it wrote.
TEST(UnfinishedRunTest, AnOlderBuildsMarkGivesATimeButNoName) {
  NoteLock lock("unfinished run started at 17000000000123456\n");
  const std::optional<UnfinishedRun> found = FindUnfinishedRun(lock);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->named);
  EXPECT_EQ(found->run.toUtcTicks(), 17'000'000'000'000'000);
  MarkRunUnfinished(lock, kSecond);
  EXPECT_FALSE(FindUnfinishedRun(lock)->named) << "the older mark is kept";
}

// A note cut off while it was written, or one this program did not write, may stand for any
// run: everything in the mirror is suspect.
TEST(UnfinishedRunTest, ANoteThatIsNoWholeMarkMakesEveryFileSuspect) {
  for (const char* note : {"unfinished run started at 123", "unfinished run started at \n",
                           "unfinished run started at 12x\n", "unfinished run", "\n", "garbage\n",
                           "unfinished run 2026-12-17T0140", "unfinished run 2026-12-17T0140\n",
                           "unfinished run started at 99999999999999999999999\n"}) {
    NoteLock lock(note);
    ASSERT_TRUE(FindUnfinishedRun(lock)) << note;
    EXPECT_FALSE(FindUnfinishedRun(lock)->named) << note;
    MarkRunUnfinished(lock, kSecond);
    EXPECT_FALSE(FindUnfinishedRun(lock)->named) << note;
  }
}

}  // namespace
}  // namespace tessaleaf
