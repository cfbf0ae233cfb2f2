// A run stopped at a request (Ctrl-C, SIGTERM, the console closing): the request is noted as the
// platform's handler notes it, at a chosen listing, copy, move or removal, and the run stops at
// its next safe point, says where with its last lines, ends its record "interrupted" with its
// totals, archives its log and leaves the rest to the next run, which finishes the backup.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "platform/stop_request.h"
#include "platform/ticks.h"
#include "store/record_reader.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::LogText;
using testing::NamesIn;
using testing::ReadTestFile;

// Every entry below `folder`, at every depth: its path, and a file's content.
std::map<std::string, std::string> TreeOf(const std::u16string& folder) {
  std::map<std::string, std::string> tree;
  std::vector<std::u16string> pending{u""};
  while (!pending.empty()) {
    const std::u16string below = pending.back();
    pending.pop_back();
    NativePlatform().listFolder(folder + below, [&](EntryInfo&& entry) {
      const std::u16string path = below + u"\\" + entry.name;
      if ((entry.attributes & kAttributeDirectory) != 0) {
        tree[ToUtf8(path)] = "(folder)";
        pending.push_back(path);
      } else {
        tree[ToUtf8(path)] = ReadTestFile(folder + path);
      }
    });
  }
  return tree;
}

class InterruptionTest : public testing::BackupRunFixture {
 protected:
  InterruptionTest() {
    testing::AddFolder(temp.path(), u"logtemp");
    platform.keepTemporaryLogsIn(temp.path(u"logtemp"));
  }

  // A run of `runSettings` that a request to stop at a path ending with `tail` interrupts.
  void runStoppedAt(std::u16string tail, const Settings& runSettings) {
    platform.requestStopAt(std::move(tail));
    EXPECT_EQ(run(runSettings), RunOutcome::Interrupted) << console;
  }
  void runStoppedAt(std::u16string tail) { runStoppedAt(std::move(tail), settings()); }

  // The name of the run the mirror is named after.
  std::string mirrorRun() const { return ToUtf8(mirror().substr(mirror().rfind(u"latest_") + 7)); }

  // The run's last lines, the "Done in" or "Interrupted : " line among them.
  std::vector<std::string> lastLines(std::size_t count) const {
    const std::vector<std::string> all = lines();
    if (all.size() < count) return all;
    return std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(count), all.end());
  }

  // The record of the newest run.
  RunRecord newestRecord() const {
    const std::u16string records = temp.path(u"dst\\.tessaleaf\\runs");
    const std::set<std::string> names = NamesIn(records);
    EXPECT_FALSE(names.empty());
    const std::optional<RunRecord> record =
        ParseRunRecord(ReadTestFile(JoinPath(records, FromUtf8(*names.rbegin()))));
    EXPECT_TRUE(record.has_value());
    return record.value_or(RunRecord{});
  }

  // The newest archived log, as the console showed it.
  std::string newestLog() const {
    const std::set<std::string> names = NamesIn(temp.path(u"dst\\logs"));
    EXPECT_FALSE(names.empty());
    if (names.empty()) return {};
    return LogText(temp.path(u"dst\\logs\\" + FromUtf8(*names.rbegin())));
  }

  // What every stopped run leaves: its log archived whole, nothing of it in the temporary
  // folder, its record ended "interrupted" with `totals`.
  void expectStoppedInOrder(const RecordedTotals& totals) {
    EXPECT_EQ(newestLog(), console);
    EXPECT_EQ(NamesIn(temp.path(u"logtemp")), std::set<std::string>{});
    const RunRecord record = newestRecord();
    EXPECT_EQ(record.status, RecordedStatus::Interrupted);
    EXPECT_EQ(record.totals, totals);
    EXPECT_FALSE(record.damage);
  }

  // The next run finishes the backup: it completes and the mirror holds the source.
  void expectTheNextRunFinishes() {
    EXPECT_EQ(run(settings()), RunOutcome::Completed) << console;
    EXPECT_EQ(TreeOf(mirror()), TreeOf(temp.path(u"src")));
  }
};

TEST_F(InterruptionTest, DuringTheScanTheRunStopsBeforeItChangesTheMirror) {
  AddFile(temp.path(), u"src\\a\\x.txt", "x");
  AddFile(temp.path(), u"src\\b\\y.txt", "y");
  runStoppedAt(u"src\\a");

  const std::vector<std::string> last = lastLines(4);
  ASSERT_EQ(last.size(), 4u) << console;
  // The scan's line is ended before the totals.
  EXPECT_EQ(last[0].rfind("Scanning source... ", 0), 0u) << console;
  EXPECT_EQ(last[0].back(), 's') << console;
  EXPECT_EQ(last[1],
            "Totals : 0 added, 0 replaced, 0 deleted; 0 files copied (0 B); 0 versions saved");
  EXPECT_EQ(last[2], "Failures : none; interrupted (exit status 130)");
  EXPECT_EQ(last[3],
            "Interrupted : the run stopped before it changed the mirror; the next run makes the "
            "backup");
  EXPECT_EQ(NamesIn(mirror()), std::set<std::string>{});
  expectStoppedInOrder({});
  expectTheNextRunFinishes();
}

TEST_F(InterruptionTest, WhileSavingVersionsTheRunStopsAfterTheVersionBeingSaved) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::string first = mirrorRun();
  AddFile(temp.path(), u"src\\a.txt", "a, longer");
  AddFile(temp.path(), u"src\\b.txt", "b, longer");
  runStoppedAt(u"\\a.txt");

  EXPECT_EQ(lastLines(1)[0],
            "Interrupted : the run stopped after saving 1 of 2 previous versions; the next run "
            "finishes the backup")
      << console;
  EXPECT_EQ(lastLines(3)[0],
            "Totals : 0 added, 0 replaced, 0 deleted; 0 files copied (0 B); 1 version saved");
  // The version saved is in history, whole; the one not saved is still in the mirror.
  EXPECT_EQ(ReadTestFile(temp.path(u"dst\\history\\" + FromUtf8(first) + u"\\a.txt")), "a");
  EXPECT_EQ(NamesIn(mirror()), std::set<std::string>{"b.txt"});
  expectStoppedInOrder({0, 0, 0, 0, 0, 1, 0});
  expectTheNextRunFinishes();
}

TEST_F(InterruptionTest, WhileUpdatingTheMirrorTheRunStopsAfterTheActionUnderWay) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\b.txt", "bb");
  AddFile(temp.path(), u"src\\c.txt", "ccc");
  runStoppedAt(u"\\b.txt");

  EXPECT_EQ(lastLines(4),
            (std::vector<std::string>{
                "ADD \\b.txt",
                "Totals : 2 added, 0 replaced, 0 deleted; 2 files copied (3 B); 0 versions saved",
                "Failures : none; interrupted (exit status 130)",
                "Interrupted : the run stopped after 2 of 3 changes to the mirror (2 of 3 files "
                "copied); the next run finishes the backup"}))
      << console;
  EXPECT_EQ(NamesIn(mirror()), (std::set<std::string>{"a.txt", "b.txt"}));
  expectStoppedInOrder({2, 0, 0, 2, 3, 0, 0});
  expectTheNextRunFinishes();
}

// A new folder is one action, copied a batch of files at a time: the run stops between two
// batches, every file copied whole, and the next run adds only what is left.
TEST_F(InterruptionTest, InsideANewFolderTheRunStopsBetweenTwoBatchesOfFiles) {
  for (int i = 0; i < 70; ++i) {
    AddFile(temp.path(), u"src\\new\\f" + AsciiToUtf16(std::to_string(100 + i)) + u".txt", "f");
  }
  runStoppedAt(u"\\f100.txt");

  EXPECT_EQ(lastLines(1)[0],
            "Interrupted : the run stopped after 0 of 1 change to the mirror (64 of 70 files "
            "copied); the next run finishes the backup")
      << console;
  EXPECT_EQ(NamesIn(mirror() + u"\\new").size(), 64u);
  const RunRecord record = newestRecord();
  ASSERT_EQ(record.actions.size(), 1u);
  // Left as a kill between two files leaves it: begun, not ended, each file copied hashed.
  EXPECT_FALSE(record.actions[0].end);
  EXPECT_EQ(record.actions[0].hashes.size(), 64u);
  expectStoppedInOrder({1, 0, 0, 64, 64, 0, 0});

  EXPECT_EQ(run(settings()), RunOutcome::Completed) << console;
  // Nothing is copied again: what the stopped run copied is known whole and on disk.
  EXPECT_EQ(console.find("Interrupted run"), std::string::npos) << console;
  EXPECT_EQ(lastLines(3)[0],
            "Totals : 6 added, 0 replaced, 0 deleted; 6 files copied (6 B); 0 versions saved");
  EXPECT_EQ(TreeOf(mirror()), TreeOf(temp.path(u"src")));
}

TEST_F(InterruptionTest, DuringRetentionTheBackupIsCompleteAndTheRestIsLeft) {
  Settings oneDay = settings();
  oneDay.retentionDays = 1;
  AddFile(temp.path(), u"src\\a.txt", "1");
  ASSERT_EQ(run(oneDay), RunOutcome::Completed);
  const std::string first = mirrorRun();
  AddFile(temp.path(), u"src\\a.txt", "22");
  ASSERT_EQ(run(oneDay), RunOutcome::Completed);
  // A run within the day, then one past it: by then the history folder the second run filled
  // and the first run's log have expired.
  platform.steppingClock(testing::kRunMoment + 20 * kTicksPerHour, kTicksPerSecond / 4);
  ASSERT_EQ(run(oneDay), RunOutcome::Completed);
  platform.steppingClock(testing::kRunMoment + 30 * kTicksPerHour, kTicksPerSecond / 4);
  AddFile(temp.path(), u"src\\a.txt", "333");
  runStoppedAt(u"history\\" + FromUtf8(first), oneDay);

  EXPECT_EQ(lastLines(1)[0],
            "Interrupted : the run stopped while applying the retention policy, after the backup "
            "was complete; the next run applies the policy again")
      << console;
  EXPECT_FALSE(NamesIn(temp.path(u"dst\\history")).contains(first));
  EXPECT_TRUE(NamesIn(temp.path(u"dst\\logs")).contains("log_" + first + ".txt"));
  EXPECT_EQ(ReadTestFile(mirror() + u"\\a.txt"), "333");
  expectStoppedInOrder({0, 1, 0, 1, 3, 1, 0});
}

// A dry run, and the check of --verify-source, change nothing: their line says so, with the
// status, and no totals (a dry run stopped part-way knows only part of them).
TEST_F(InterruptionTest, ADryRunAndTheCheckSayTheyChangedNothing) {
  AddFile(temp.path(), u"src\\a\\x.txt", "x");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::set<std::string> store = NamesIn(temp.path(u"dst"));
  Settings dry = settings();
  dry.dryRun = true;
  Settings check = dry;
  check.compareContents = check.verifySource = true;
  const struct {
    const Settings* settings;
    std::string line;
  } cases[] = {
      {&dry,
       "Interrupted : the dry run stopped before its end; it changed nothing (exit status "
       "130)"},
      {&check,
       "Interrupted : the check stopped before its end; it changed nothing (exit status "
       "130)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    runStoppedAt(u"src\\a", *c.settings);
    EXPECT_EQ(lastLines(1)[0], c.line) << console;
    EXPECT_EQ(console.find("Totals : "), std::string::npos) << console;
    EXPECT_EQ(NamesIn(temp.path(u"dst")), store);
  }
}

}  // namespace
}  // namespace tessaleaf
