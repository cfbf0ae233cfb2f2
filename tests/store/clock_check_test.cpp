/*
 * Checks how a clock is judged against the runs of a store, and how a run dated far ahead is given
 * a new name. The CheckClock tests pass plain lists of moments and compare the standing that comes
 * back. The others build small stores in temporary folders and compare the names left on disk. A
 * repair has its note on disk while it renames entries and carries the run's mark, so the tests of
 * a cut repair start from a note written by hand beside a store renamed up to some step.
 */
#include "store/clock_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "paths/text.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::TempFolder;
using testing::WriteTestFile;

// 30 days. The cases below write the same limit as a bare 720 in hours, so the two must change
// together.
constexpr std::int64_t kRetention = 720 * kTicksPerHour;

// The moment `hours` after 2024-03-05 12:00:00 UTC, named in UTC.
Timestamp At(double hours) {
  // The last field is the offset from UTC in minutes: 0 here, while 60 elsewhere is written as
  // +0100. Hours may be fractions, such as 1.0 / 3600 for a second, or negative for moments before
  // the base.
  const Timestamp base{2024, 3, 5, 12, 0, 0, 0};
  return Timestamp::at(base.toUtcTicks() + static_cast<std::int64_t>(hours * kTicksPerHour), 0);
}

// Gives failures a readable word in place of an enum value. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when a standing is added.
const char* StandingName(ClockStanding standing) {
  switch (standing) {
    case ClockStanding::InOrder:
      return "in order";
    case ClockStanding::FarAhead:
      return "far ahead";
    case ClockStanding::Behind:
      return "behind";
    case ClockStanding::NewestRunAhead:
      return "newest run ahead";
  }
  return "?";
}

TEST(CheckClockTest, PlacesTheClockAmongTheStoresRuns) {
  struct Case {
    const char* what;
    std::vector<double> runs;  // hours after the base moment
    double clock;
    ClockStanding standing;
  };
  const double year = 24.0 * 365;
  // Runs are listed oldest first, as the check of the newest run takes the last one. The limit
  // itself is still in order: newest run 24, clock 744, exactly 720 apart. A clock equal to the
  // newest run is already behind. NewestRunAhead needs a single moment more than 720 hours ahead,
  // repeated entries counting once, so a run at 792 with the clock at 72 does not qualify. It also
  // needs an earlier run and a free whole second between that run and the clock; 72 hours and 72
  // hours plus one second leave none.
  const Case cases[] = {
      {"an empty store", {}, 0, ClockStanding::InOrder},
      {"a day after the newest run", {0, 24, 48}, 72, ClockStanding::InOrder},
      {"exactly the retention period after it", {0, 24}, 24 + 720, ClockStanding::InOrder},
      {"a second more than the retention period", {0, 24}, 24 + 720 + 1.0 / 3600,
       ClockStanding::FarAhead},
      {"a clock 75 years ahead", {0, 24, 48}, 75 * year, ClockStanding::FarAhead},
      {"in the second of the newest run", {0, 24}, 24, ClockStanding::Behind},
      {"an hour behind the newest run", {0, 24}, 23, ClockStanding::Behind},
      {"set back among the runs of the last days", {0, 24, 48, 72}, 30, ClockStanding::Behind},
      {"a dead clock battery: before every run", {0, 24, 48}, -50 * year, ClockStanding::Behind},
      {"one run far ahead, this clock after every other run", {0, 24, 48, 75 * year}, 72,
       ClockStanding::NewestRunAhead},
      {"the run ahead holds several entries of one name", {0, 24, 48, 75 * year, 75 * year}, 72,
       ClockStanding::NewestRunAhead},
      {"one run ahead by no more than the retention period", {0, 24, 48, 72 + 720}, 72,
       ClockStanding::Behind},
      {"two runs ahead: this clock is the odd one", {0, 24, 75 * year, 75 * year + 24}, 48,
       ClockStanding::Behind},
      {"one run ahead and no run before the clock", {75 * year}, 72, ClockStanding::Behind},
      {"no room for a name between the runs before and this one", {0, 72, 75 * year},
       72 + 1.0 / 3600, ClockStanding::Behind},
  };
  for (const Case& c : cases) {
    std::vector<Timestamp> runs;
    for (double hours : c.runs) runs.push_back(At(hours));
    const ClockCheck check = CheckClock(runs, At(c.clock), kRetention);
    // One side is made a std::string so that the texts are compared, not two pointers.
    EXPECT_EQ(StandingName(check.standing), std::string(StandingName(c.standing))) << c.what;
    // An empty store has no last run to compare with. The ASSERT ends the whole test, since the
    // next line dereferences the value.
    if (!c.runs.empty()) {
      ASSERT_TRUE(check.newest) << c.what;
      EXPECT_EQ(check.newest->toString(), At(c.runs.back()).toString()) << c.what;
    }
  }
}

TEST(CheckClockTest, ComparesMomentsWhateverTheOffsetANameIsWrittenIn) {
  // 13:00+0100 is 12:00 UTC: the clock at 12:30 UTC is after it.
  const std::vector<Timestamp> runs{{2024, 3, 5, 13, 0, 0, 60}};
  // If the written hours were compared instead, 13:00 would lie after 12:30 and the clock would
  // count as behind.
  EXPECT_EQ(CheckClock(runs, {2024, 3, 5, 12, 30, 0, 0}, kRetention).standing,
            ClockStanding::InOrder);
}

// Holds files and folders directly in the folder, not what lies below them. A set makes the
// comparison independent of the listing order.
std::set<std::string> NamesIn(const std::u16string& folder) {
  std::set<std::string> names;
  NativePlatform().listFolder(folder,
                              [&names](EntryInfo&& entry) { names.insert(ToUtf8(entry.name)); });
  return names;
}

TEST(RenameRunEntriesTest, RenamesTheMirrorHistoryFolderAndLogOfOneRunOnly) {
  TempFolder store;
  WriteTestFile(store.path(u"latest_2099-01-01T000000+0000\\a.txt"), "mirror");
  WriteTestFile(store.path(u"history\\2024-03-05T120000+0000\\a.txt"), "old");
  WriteTestFile(store.path(u"history\\2099-01-01T000000+0000\\b.txt"), "saved");
  WriteTestFile(store.path(u"logs\\log_2024-03-05T120000+0000.txt"), "old log");
  // The same moment written with another offset is the same run.
  WriteTestFile(store.path(u"logs\\log_2099-01-01T010000+0100.txt"), "log");
  WriteTestFile(store.path(u"logs\\notes.txt"), "user's own");

  RenameRunEntries(store.path(), {2099, 1, 1, 0, 0, 0, 0}, {2024, 3, 6, 11, 59, 59, 0});

  EXPECT_EQ(NamesIn(store.path()),
            (std::set<std::string>{"history", "logs", "latest_2024-03-06T115959+0000"}));
  EXPECT_EQ(NamesIn(store.path(u"history")),
            (std::set<std::string>{"2024-03-05T120000+0000", "2024-03-06T115959+0000"}));
  // The log written with +0100 comes out with the new name's +0000, while notes.txt carries no run
  // name and stays.
  EXPECT_EQ(NamesIn(store.path(u"logs")),
            (std::set<std::string>{"log_2024-03-05T120000+0000.txt",
                                   "log_2024-03-06T115959+0000.txt", "notes.txt"}));
  // The contents differ from the earlier run's, so this also shows that the right entries were
  // moved and not created anew.
  EXPECT_EQ(testing::ReadTestFile(store.path(u"latest_2024-03-06T115959+0000\\a.txt")), "mirror");
  EXPECT_EQ(testing::ReadTestFile(store.path(u"history\\2024-03-06T115959+0000\\b.txt")), "saved");
  EXPECT_EQ(testing::ReadTestFile(store.path(u"logs\\log_2024-03-06T115959+0000.txt")), "log");
}

// These constants give the same two moments as timestamps, as file names and inside the note, so a
// change to one must be made in all.
const Timestamp kAhead{2099, 1, 1, 0, 0, 0, 0};
const Timestamp kRenamed{2024, 3, 6, 11, 59, 59, 0};
constexpr char16_t kAheadName[] = u"2099-01-01T000000+0000";
constexpr char16_t kRenamedName[] = u"2024-03-06T115959+0000";
constexpr char kRepairNote[] = "renaming 2099-01-01T000000+0000 to 2024-03-06T115959+0000\n";

// The far-ahead run's mirror, log and record, some of them renamed already (`renamed` of them,
// in the repair's order), beside an earlier run's history folder.
void MakeStoreWithAheadRun(const TempFolder& store, int renamed) {
  // The order is mirror, log, record. With `renamed` at 1 only the mirror has the new name, at 2
  // the log has it too, and at 3 all of them do.
  const std::u16string names[] = {renamed > 0 ? kRenamedName : kAheadName,
                                  renamed > 1 ? kRenamedName : kAheadName,
                                  renamed > 2 ? kRenamedName : kAheadName};
  WriteTestFile(store.path(u"latest_" + std::u16string(names[0]) + u"\\a.txt"), "mirror");
  WriteTestFile(store.path(u"history\\2024-03-05T120000+0000\\a.txt"), "old");
  WriteTestFile(store.path(u"logs\\log_" + std::u16string(names[1]) + u".txt"), "log");
  WriteTestFile(store.path(u".tessaleaf\\runs\\" + std::u16string(names[2]) + u".record"),
                "record");
}

// Whole sets of names are compared, so an entry left under the old name fails just as a missing
// one does.
void ExpectRepaired(const TempFolder& store) {
  EXPECT_EQ(NamesIn(store.path()), (std::set<std::string>{".tessaleaf", "history", "logs",
                                                          "latest_2024-03-06T115959+0000"}));
  EXPECT_EQ(NamesIn(store.path(u"logs")),
            (std::set<std::string>{"log_2024-03-06T115959+0000.txt"}));
  EXPECT_EQ(NamesIn(store.path(u".tessaleaf")), (std::set<std::string>{"runs"}))
      << "the repair's note is removed once it is done";
  EXPECT_EQ(NamesIn(store.path(u".tessaleaf\\runs")),
            (std::set<std::string>{"2024-03-06T115959+0000.record"}));
  EXPECT_EQ(testing::ReadTestFile(store.path(u"latest_2024-03-06T115959+0000\\a.txt")), "mirror");
}

// The repair's mark-carrying step as a run gives it: each call's rename, and whether the
// repair's note was on disk then.
class CarriedMarks {
 public:
  explicit CarriedMarks(const TempFolder& store) : store_(store) {}
  CarryMark step() {
    // The function captures this object, so it may be called only while the object lives; every
    // function made by step() adds to the same list.
    return [this](const RunRename& rename) {
      calls_.push_back(rename.from.toString() + " to " + rename.to.toString());
      const std::set<std::string> names = NamesIn(store_.path(u".tessaleaf"));
      // The added words make the entry differ from kCarriedOnce, so a plain comparison of calls()
      // also proves that the note was there in time.
      if (!names.contains("renaming")) calls_.back() += ", without the note";
    };
  }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  // Not owned: the folder must outlive this object, because it is listed again at each call.
  const TempFolder& store_;
  std::vector<std::string> calls_;
};

const std::vector<std::string> kCarriedOnce{"2099-01-01T000000+0000 to 2024-03-06T115959+0000"};

TEST(RepairRunNamesTest, RenamesTheRunCarriesItsMarkAndLeavesNoNote) {
  TempFolder store;
  MakeStoreWithAheadRun(store, 0);
  CarriedMarks carried(store);
  RepairRunNames(store.path(), {kAhead, kRenamed}, carried.step());
  ExpectRepaired(store);
  EXPECT_EQ(carried.calls(), kCarriedOnce) << "once, while the note says what is left to do";
  EXPECT_EQ(CutRepairOf(store.path()), std::nullopt);
}

// A repair cut before any of its renames, between them, or after the last one (before its note
// was removed): the next run finishes it, and carries the mark again, since the cut may have
// come before the mark moved on (the mark's own test: AMarkFollowsItsRunToItsNewName).
TEST(RepairRunNamesTest, ARepairCutAtAnyStepIsFinished) {
  for (int renamed = 0; renamed <= 3; ++renamed) {
    SCOPED_TRACE(std::to_string(renamed) + " renamed");
    TempFolder store;
    MakeStoreWithAheadRun(store, renamed);
    WriteTestFile(store.path(u".tessaleaf\\renaming"), kRepairNote);
    CarriedMarks carried(store);
    // Asking leaves the note in place, as FinishCutRepair still finds it afterwards.
    const std::optional<RunRename> cut = CutRepairOf(store.path());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->from.toString(), kAhead.toString());
    EXPECT_EQ(cut->to.toString(), kRenamed.toString());

    // Entries already renamed must not count as failures: with `renamed` at 2 only the record
    // still has its old name, and at 3 nothing has.
    const std::optional<RunRename> finished = FinishCutRepair(store.path(), carried.step());
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->to.toString(), kRenamed.toString());
    ExpectRepaired(store);
    EXPECT_EQ(carried.calls(), kCarriedOnce);
    // The note went with the first call, so a second one neither reports a repair nor carries the
    // mark again.
    EXPECT_EQ(FinishCutRepair(store.path(), carried.step()), std::nullopt)
        << "nothing is left to do";
    EXPECT_EQ(carried.calls(), kCarriedOnce);
  }
}

// The note is on disk before the first rename: one cut off while it was written tells that
// nothing was renamed. It is removed, and the store is left as it is, its mark too.
TEST(RepairRunNamesTest, ANoteCutOffWhileWrittenIsRemovedAndNothingIsRenamed) {
  TempFolder store;
  MakeStoreWithAheadRun(store, 0);
  // Cut in the middle of the new name, so there is no complete target to rename to.
  WriteTestFile(store.path(u".tessaleaf\\renaming"), "renaming 2099-01-01T000000+0000 to 2024-");
  CarriedMarks carried(store);
  // Both calls answer as they do when there is no note, so the result does not tell a caller that
  // one was dropped; the listing below does.
  EXPECT_EQ(CutRepairOf(store.path()), std::nullopt);
  EXPECT_EQ(FinishCutRepair(store.path(), carried.step()), std::nullopt);
  EXPECT_EQ(NamesIn(store.path(u".tessaleaf")), (std::set<std::string>{"runs"}));
  EXPECT_EQ(NamesIn(store.path(u"logs")),
            (std::set<std::string>{"log_2099-01-01T000000+0000.txt"}));
  EXPECT_EQ(carried.calls(), std::vector<std::string>{});
}

TEST(RunNamesOfStoreTest, ListsEveryDatedEntryButTheHistoryOfAKilledFirstRun) {
  TempFolder store;
  // The mirror, the history and the logs each hold a different day, so a name missing from the
  // result tells which place was not read.
  WriteTestFile(store.path(u"latest_2024-03-07T000000+0000\\a.txt"), "");
  // Month 0 and day 0 make no real date: the name has the shape of a run's but must not be listed
  // as one.
  WriteTestFile(store.path(u"history\\0-00-00T000000+0000\\a.txt"), "");
  WriteTestFile(store.path(u"history\\2024-03-06T000000+0000\\a.txt"), "");
  WriteTestFile(store.path(u"logs\\log_2024-03-08T000000+0000.txt"), "");
  WriteTestFile(store.path(u"logs\\readme.txt"), "");
  std::set<std::string> names;
  for (const Timestamp& name : RunNamesOfStore(store.path())) names.insert(name.toString());
  EXPECT_EQ(names, (std::set<std::string>{"2024-03-06T000000+0000", "2024-03-07T000000+0000",
                                          "2024-03-08T000000+0000"}));
}

}  // namespace
}  // namespace tessaleaf
