#include "backup/recorded_actions.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/platform.h"
#include "store/layout.h"
#include "store/record_format.h"
#include "store/record_reader.h"
#include "support/fake_clock.h"
#include "support/temp_folder.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

using testing::TempFolder;

const Timestamp kStart{2026, 12, 17, 1, 40, 0, 60};
// The store needs no sync of its own here: the record is all these tests read.
const StoreSync kNoStoreSync = [] { return SyncResult{}; };

class RecordedActionsTest : public ::testing::Test {
 protected:
  // The record kept in the store at `root`, and its text.
  static RunRecord ReadBack(const std::u16string& root, std::string* text = nullptr) {
    const std::string bytes = CurrentPlatform().readFile(RecordOfRun(root, kStart).path());
    if (text != nullptr) *text = bytes;
    const std::optional<RunRecord> record = ParseRunRecord(bytes);
    EXPECT_TRUE(record.has_value());
    return record.value_or(RunRecord{});
  }

  // Every other action replaces a file and saves its version; the others add one.
  std::vector<Action> list(std::size_t size) const {
    std::vector<Action> actions(size);
    for (std::size_t i = 0; i < size; ++i) {
      actions[i].relativePath = u"\\f" + AsciiToUtf16(std::to_string(i));
      actions[i].roots = &roots;
      actions[i].savesVersion = i % 2 == 0;
      actions[i].kind = actions[i].savesVersion ? ActionKind::Replace : ActionKind::Add;
    }
    return actions;
  }

  TempFolder temp;
  const ActionRoots roots{temp.path(u"src"), temp.path(u"mirror")};
  const ActionRoots history{temp.path(u"mirror"), temp.path(u"history")};
};

// The saving of history records only the actions that save a version, a batch of them planned
// at a time however many other actions lie between them; the mirror's list records every
// action with its own kind. Numbers follow the list's order and each end lands on its action.
TEST_F(RecordedActionsTest, EachListRecordsItsOwnActionsInBatchesOfPlans) {
  struct Case {
    RecordedActions::ListKind kind;
    std::size_t recorded;  // of the 2,500 actions
  };
  const Case cases[] = {{RecordedActions::ListKind::History, 1'250},
                        {RecordedActions::ListKind::Mirror, 2'500}};
  for (const Case& c : cases) {
    const bool saving = c.kind == RecordedActions::ListKind::History;
    SCOPED_TRACE(saving ? "history" : "mirror");
    TempFolder store;
    const std::vector<Action> actions = list(2'500);
    {
      RunRecordWriter writer(store.path(), RunRecordStart{kStart, u"src", u"", {}}, kNoStoreSync);
      RecordedActions recorded(&writer, actions, c.kind, &history);
      for (std::size_t i = 0; i < actions.size(); ++i) {
        if (saving && !actions[i].savesVersion) continue;
        recorded.starting(actions[i]);
        recorded.ended(actions[i], i % 7 == 0 ? ExecutionOutcome::CopyFailed
                                              : ExecutionOutcome::Done);
      }
      writer.commit();
    }
    std::string text;
    const RunRecord record = ReadBack(store.path(), &text);
    ASSERT_EQ(record.actions.size(), c.recorded);
    std::size_t listed = 0;
    for (std::size_t n = 0; n < record.actions.size(); ++n, ++listed) {
      if (saving && !actions[listed].savesVersion) ++listed;
      const RecordedAction& action = record.actions[n];
      EXPECT_EQ(action.number, static_cast<std::int64_t>(n + 1));
      EXPECT_EQ(action.relativePath, actions[listed].relativePath);
      EXPECT_EQ(action.kind, saving                           ? RecordedKind::Save
                             : actions[listed].savesVersion ? RecordedKind::Replace
                                                            : RecordedKind::Add);
      EXPECT_EQ(action.end, listed % 7 == 0 ? RecordedEnd::Failed : RecordedEnd::Done);
    }
    // The plans come a batch at a time, each put on disk (a "synced" line) before its first
    // action runs.
    std::vector<std::size_t> batches;
    std::size_t plans = 0;
    for (std::size_t at = 0, next; at < text.size(); at = next + 1) {
      next = text.find('\n', at);
      const std::string_view line =
          record_format::CheckedContent(std::string_view(text.data() + at, next - at)).value_or("");
      if (line.starts_with("plan\t")) ++plans;
      if (line == "synced" && plans > 0) {
        batches.push_back(plans);
        plans = 0;
      }
    }
    const std::vector<std::size_t> expected =
        saving ? std::vector<std::size_t>{1'000, 250} : std::vector<std::size_t>{1'000, 1'000, 500};
    EXPECT_EQ(batches, expected);
  }
}

// A save that has to copy a folder writes its files into the history folder: their hashes are
// recorded under the saved entry's path, and nothing the copy did not write there.
TEST_F(RecordedActionsTest, TheFilesASaveCopiesAreHashedUnderTheEntrysPath) {
  const std::vector<Action> actions = list(2);
  const ContentHash hash{};
  {
    RunRecordWriter writer(temp.path(), RunRecordStart{kStart, u"src", u"", {}}, kNoStoreSync);
    RecordedActions recorded(&writer, actions, RecordedActions::ListKind::History, &history);
    recorded.starting(actions[0]);
    recorded.fileCopied(temp.path(u"history\\f0\\sub\\a.txt"), 5, hash);
    recorded.fileCopied(temp.path(u"mirror\\f0\\sub\\b.txt"), 6, hash);
    recorded.fileCopied(temp.path(u"history\\f00"), 7, hash);
    recorded.ended(actions[0], ExecutionOutcome::Done);
    writer.commit();
  }
  const RunRecord record = ReadBack(temp.path());
  ASSERT_EQ(record.actions.size(), 1u);
  ASSERT_EQ(record.actions[0].hashes.size(), 1u);
  EXPECT_EQ(record.actions[0].hashes[0].relativePath, u"\\f0\\sub\\a.txt");
  EXPECT_EQ(record.actions[0].hashes[0].size, 5u);
}

// While one action copies many files, the record goes to disk with them about once a second:
// a file heard a second or more after the last commit is followed by a "synced" line, so a run
// cut off later knows it whole; one heard sooner waits for the next commit. A clock set back
// counts as time gone by.
TEST_F(RecordedActionsTest, FilesCopiedASecondAfterTheLastCommitAreCommittedWithIt) {
  const std::vector<Action> actions = list(2);
  const ContentHash hash{};
  FakeClockPlatform clock(1'000'000'000);
  const ScopedPlatform faked(clock);
  std::string text;
  {
    RunRecordWriter writer(temp.path(), RunRecordStart{kStart, u"src", u"", {}}, kNoStoreSync);
    RecordedActions recorded(&writer, actions, RecordedActions::ListKind::Mirror);
    recorded.starting(actions[1]);
    clock.setClockTicks(1'000'000'000 + kTicksBetweenCopyCommits - 1);
    recorded.fileCopied(temp.path(u"mirror\\f1\\a"), 1, hash);
    clock.setClockTicks(1'000'000'000 + kTicksBetweenCopyCommits);
    recorded.fileCopied(temp.path(u"mirror\\f1\\b"), 1, hash);
    recorded.fileCopied(temp.path(u"mirror\\f1\\c"), 1, hash);
    clock.setClockTicks(1'000'000'000);
    recorded.fileCopied(temp.path(u"mirror\\f1\\d"), 1, hash);
    recorded.fileCopied(temp.path(u"mirror\\f1\\e"), 1, hash);
  }
  const RunRecord record = ReadBack(temp.path(), &text);
  ASSERT_EQ(record.actions.size(), 1u);
  std::vector<std::pair<std::u16string, bool>> durable;
  for (const RecordedHash& hashed : record.actions[0].hashes) {
    durable.emplace_back(hashed.relativePath, hashed.durable);
  }
  EXPECT_EQ(durable,
            (std::vector<std::pair<std::u16string, bool>>{
                {u"\\f1\\a", true}, {u"\\f1\\b", true}, {u"\\f1\\c", true}, {u"\\f1\\d", true}}))
      << text;
  EXPECT_FALSE(record.actions[0].end);
}

}  // namespace
}  // namespace tessaleaf
