#include "restore/run_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaleaf {
namespace {

struct RunMade {
  std::string name;
  RunEnding ending = RunEnding::Completed;
  bool dryRun = false;
  bool movedMirror = true;  // it renamed the mirror (a run stopped before that did not)
};

// A store as its runs leave it: each run with its archived log, the mirror named after the
// newest run that moved it on, a history folder for each run before that one.
StoreRuns StoreOf(const std::vector<RunMade>& made) {
  StoreRuns store;
  for (const RunMade& m : made) {
    StoreRun run;
    run.timestamp = *Timestamp::parse(m.name);
    run.name = m.name;
    run.hasLog = true;
    RunActions actions;
    actions.dryRun = m.dryRun;
    actions.reachedScan = m.movedMirror && !m.dryRun;
    actions.ending = m.ending;
    run.actions = std::move(actions);
    if (!m.dryRun && m.movedMirror) store.mirror = store.runs.size();
    store.runs.push_back(std::move(run));
  }
  for (std::size_t i = 0; i < store.runs.size(); ++i) {
    store.runs[i].isMirror = store.mirror == i;
    store.runs[i].hasHistory = i < *store.mirror && !store.runs[i].actions->dryRun;
  }
  return store;
}

Timestamp At(const std::string& name) { return *Timestamp::parse(name); }

const std::string kA = "2024-03-01T100000+0000";
const std::string kB = "2024-03-01T110000+0000";
const std::string kDry = "2024-03-01T113000+0000";
const std::string kCut = "2024-03-01T120000+0000";
const std::string kStopped = "2024-03-01T123000+0000";

// Runs A and B completed, a dry run, a run cut off that holds the mirror, and one stopped
// before it moved the mirror on: each way of asking for a run takes the newest that can be
// restored up to the time asked, names the ones passed over, and refuses a run named exactly
// that cannot be restored, naming the newest one before it that can.
TEST(RunChoiceTest, TheNewestRestorableRunUpToTheTimeAskedIsTakenOrTheRefusalSaysWhere) {
  const StoreRuns store = StoreOf({{kA},
                                   {kB},
                                   {kDry, RunEnding::Completed, true},
                                   {kCut, RunEnding::Unfinished},
                                   {kStopped, RunEnding::Stopped, false, false}});
  using Kind = RunAsked::Kind;
  const std::string passedCut = " (run " + kCut + " cannot be restored : it did not finish)";
  const struct {
    std::string name;
    RunAsked asked;
    std::string run;   // empty: refused
    std::string line;  // the note, or the refusal
  } cases[] = {
      {"no time", {}, kB, "Newest run that can be restored : " + kB + passedCut},
      {"a run named", {Kind::AsOf, At(kA), At(kA)}, kA, ""},
      {"a run cut off named",
       {Kind::AsOf, At(kCut), At(kCut)},
       "",
       "cannot restore as of " + kCut +
           " : it did not finish; the newest run before it that "
           "can be restored is " +
           kB},
      {"a dry run named",
       {Kind::AsOf, At(kDry), At(kDry)},
       "",
       "cannot restore as of " + kDry +
           " : it was a dry run, which keeps no state of its own; the newest run before it that "
           "can be restored is " +
           kB},
      {"a run after the mirror named",
       {Kind::AsOf, At(kStopped), At(kStopped)},
       "",
       "cannot restore as of " + kStopped +
           " : it is newer than the mirror: it changed nothing; the newest run before it that "
           "can be restored is " +
           kB},
      {"a second between two runs",
       {Kind::AsOf, At("2024-03-01T105959+0000"), At("2024-03-01T105959+0000")},
       kA,
       "Newest run that can be restored as of 2024-03-01T105959+0000 : " + kA},
      {"a minute without a run",
       {Kind::AsOf, At("2024-03-01T103000+0000"), At("2024-03-01T103059+0000")},
       kA,
       "Newest run that can be restored as of 2024-03-01T103059+0000 : " + kA},
      {"a minute with a run", {Kind::AsOf, At(kB), At("2024-03-01T110059+0000")}, kB, ""},
      {"a day whose newest run was cut off",
       {Kind::AsOf, At("2024-03-01T000000+0000"), At("2024-03-01T235959+0000")},
       kB,
       "Newest run that can be restored as of 2024-03-01T235959+0000 : " + kB + passedCut},
      {"a time before every run",
       {Kind::AsOf, At("2024-03-01T090000+0000"), At("2024-03-01T090059+0000")},
       "",
       "no run started at or before 2024-03-01T090059+0000 in the store; the oldest run that "
       "can be restored is " +
           kA},
      {"before the run cut off", {Kind::Before, At(kCut), {}}, kB, ""},
      {"before a time after every run",
       {Kind::Before, At("2024-03-02T000000+0000"), {}},
       kB,
       "Newest run that can be restored before 2024-03-02T000000+0000 : " + kB + passedCut},
      {"before the first run",
       {Kind::Before, At(kA), {}},
       "",
       "no run before " + kA + " in the store; the oldest run that can be restored is " + kA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.run.empty()) {
      try {
        ChooseRun(store, c.asked);
        ADD_FAILURE() << "not refused";
      } catch (const RunRefused& refused) {
        EXPECT_EQ(refused.what(), c.line);
      }
      continue;
    }
    const RunChoice choice = ChooseRun(store, c.asked);
    EXPECT_EQ(store.runs[choice.run].name, c.run);
    EXPECT_EQ(choice.note, c.line);
  }
}

TEST(RunChoiceTest, AStoreWithNothingToRestoreRefusesItsNewestRun) {
  const StoreRuns store = StoreOf({{kCut, RunEnding::Unfinished}});
  try {
    ChooseRun(store, {});
    ADD_FAILURE() << "not refused";
  } catch (const RunRefused& refused) {
    EXPECT_STREQ(
        refused.what(),
        ("cannot restore as of " + kCut + " : it did not finish; no run can be restored").c_str());
  }
}

}  // namespace
}  // namespace tessaleaf
