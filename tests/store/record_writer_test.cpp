/*
 * Drives a run record writer against a temporary folder and checks the exact bytes it leaves on
 * disk, then what the reader makes of them. A run plans actions, commits them, reports hashes,
 * failures and ends under the numbers that planning returned, and finishes. One test follows that
 * whole path, one pins the order of store sync, "synced" line and plans within a commit, and one
 * blocks the folder the record needs. The fixture's fixed start time ties them together: it names
 * the record file and fills the record's header.
 */
#include "store/record_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/layout.h"
#include "store/record_format.h"
#include "store/record_reader.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

using testing::TempFolder;

// The last value is the offset from UTC in minutes: 60 is written as +0100 in the expected text.
const Timestamp kStart{2026, 12, 17, 1, 40, 0, 60};

class RunRecordTest : public ::testing::Test {
 protected:
  // Finds the file by kStart, so it works only for a writer made with start(). It can be called
  // while the writer is still open, which the commit test does from inside the sync callback.
  std::string recordText() {
    return CurrentPlatform().readFile(RecordOfRun(temp.path(), kStart).path());
  }
  RunRecordStart start() {
    return RunRecordStart{kStart, u"/home/me/data", u"rules.txt", {u"*.tmp", u"\\cache\\"}};
  }

  TempFolder temp;
  // The store needs no sync of its own here: the file the writer keeps is all there is.
  const StoreSync noStoreSync = [] { return SyncResult{}; };
};

TEST_F(RunRecordTest, WhatIsWrittenIsReadBackWithEachFailureOnItsEntry) {
  {
    // The inner block destroys the writer before the record is read back.
    RunRecordWriter writer(temp.path(), start(), noStoreSync);
    writer.mirrorNamed("latest_2026-12-17T014000+0100");
    writer.scanError(u"\\locked", "Permission denied");
    // Plans are numbered from 1 in call order, so save is 1 and add is 2; later lines name their
    // action by that number alone.
    const std::int64_t save = writer.plan(RecordedKind::Save, u"\\docs\\a.txt");
    const std::int64_t add = writer.plan(RecordedKind::Add, u"\\photos");
    writer.commit();
    writer.fileHashed(save, u"\\docs\\a.txt", 5, HashOf("hello"));
    writer.ended(save, RecordedEnd::Done);
    // The TAB in this name is also the field separator, so it must be written as %0009 to keep the
    // line's fields apart.
    writer.fileHashed(add, u"\\photos\\deep\\y\tz.jpg", 0, HashOf(""));
    writer.entryFailed(add, u"\\photos\\deep\\x\u0001.jpg", "Input/output error");
    // The percent sign starts an escape, so a real one is written as %0025 in both paths of the
    // link.
    writer.fileLinked(add, u"\\photos\\2026\\%.jpg", u"\\pictures\\%.jpg");
    writer.ended(add, RecordedEnd::Failed);
    writer.finish(RecordedStatus::CompletedWithFailures, kStart, {0, 0, 0, 1, 0, 1, 2});
  }
  const std::string text = recordText();
  // WithChecksums ends each line with a TAB and its checksum, so the lines are listed here without
  // them. The first "synced" comes from the commit and stands before the plans; the second follows
  // the finish line.
  EXPECT_EQ(text, record_format::WithChecksums(
                      "tessaleaf run record\t5\n"
                      "start\t2026-12-17T014000+0100\n"
                      "source\t/home/me/data\n"
                      "rules-file\trules.txt\n"
                      "rule\t*.tmp\n"
                      "rule\t\\cache\\\n"
                      "mirror\tlatest_2026-12-17T014000+0100\n"
                      "scan-error\t\\locked\tPermission denied\n"
                      "synced\n"
                      "plan\t1\tSAVE\t\\docs\\a.txt\n"
                      "plan\t2\tADD\t\\photos\n"
                      "hash\t1\t\\docs\\a.txt\t5\t" +
                      HashOf("hello").text() +
                      "\n"
                      "end\t1\tdone\n"
                      "hash\t2\t\\photos\\deep\\y%0009z.jpg\t0\t99aa06d3014798d86001c324468d497f\n"
                      "error\t2\t\\photos\\deep\\x%0001.jpg\tInput/output error\n"
                      "link\t2\t\\photos\\2026\\%0025.jpg\t\\pictures\\%0025.jpg\n"
                      "end\t2\tfailed\n"
                      "totals\t0\t0\t0\t1\t0\t1\t2\n"
                      "finish\tcompleted-with-failures\t2026-12-17T014000+0100\n"
                      "synced\n"));
  const std::optional<RunRecord> record = ParseRunRecord(text);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->rules, (std::vector<std::u16string>{u"*.tmp", u"\\cache\\"}));
  EXPECT_TRUE(record->mirrorNamed);
  ASSERT_EQ(record->scanErrors.size(), 1u);
  EXPECT_EQ(record->scanErrors[0].relativePath, u"\\locked");
  ASSERT_EQ(record->actions.size(), 2u);
  EXPECT_EQ(record->actions[1].kind, RecordedKind::Add);
  EXPECT_EQ(record->actions[1].end, RecordedEnd::Failed);
  // Durable says nothing of success: this action failed, but a "synced" line follows its end.
  EXPECT_TRUE(record->actions[1].durable);
  ASSERT_EQ(record->actions[1].failures.size(), 1u);
  EXPECT_EQ(record->actions[1].failures[0].relativePath, u"\\photos\\deep\\x\u0001.jpg");
  EXPECT_EQ(record->actions[1].failures[0].reason, "Input/output error");
  EXPECT_EQ(record->status, RecordedStatus::CompletedWithFailures);
  EXPECT_FALSE(record->damage);
  // Counts every line, header and both "synced" lines included: 11 up to the second plan, 6 for
  // the two actions, then totals, finish and "synced".
  EXPECT_EQ(record->lines, 20u);
  EXPECT_EQ(record->totals, (RecordedTotals{0, 0, 0, 1, 0, 1, 2}));
  ASSERT_EQ(record->actions[0].hashes.size(), 1u);
  EXPECT_EQ(record->actions[0].hashes[0].relativePath, u"\\docs\\a.txt");
  EXPECT_EQ(record->actions[0].hashes[0].size, 5u);
  EXPECT_EQ(record->actions[0].hashes[0].hash, HashOf("hello"));
  ASSERT_EQ(record->actions[1].hashes.size(), 1u);
  EXPECT_EQ(record->actions[1].hashes[0].relativePath, u"\\photos\\deep\\y\tz.jpg");
  ASSERT_EQ(record->actions[1].links.size(), 1u);
  EXPECT_EQ(record->actions[1].links[0].relativePath, u"\\photos\\2026\\%.jpg");
  EXPECT_EQ(record->actions[1].links[0].savedPath, u"\\pictures\\%.jpg");
}

// The plans of a batch are on disk before any of them runs: the record file is flushed, the
// store put on disk by the caller's sync (once for the whole batch), then a "synced" line
// vouches for what ended before it, and the plans follow. The writer syncs no file system of
// its own accord.
class SyncCountingPlatform : public ForwardingPlatform {
 public:
  // Counts the call, then passes it on to the real platform.
  SyncResult syncFileSystemOf(const std::u16string& folder) override {
    ++fileSystemSyncs;
    return real().syncFileSystemOf(folder);
  }
  int fileSystemSyncs = 0;
};

TEST_F(RunRecordTest, ACommitPutsThePlansOnDiskOnceForTheWholeBatch) {
  SyncCountingPlatform platform;
  // Installed before the writer is made, so that the writer's work runs under the counting
  // platform.
  ScopedPlatform installed(platform);
  std::vector<std::string> atStoreSync;  // the record as each of the caller's syncs found it
  // The callback fills atStoreSync by reference, so the vector is declared first and outlives the
  // writer. Its refusal must come back from commit() without keeping the plans out of the record.
  RunRecordWriter writer(temp.path(), start(), [&] {
    atStoreSync.push_back(recordText());
    return SyncResult{"refused by the share"};
  });
  const std::int64_t first = writer.plan(RecordedKind::Add, u"\\first");
  writer.commit();
  writer.ended(first, RecordedEnd::Done);
  // With the first plan these take the numbers 2 to 501; the same path each time still gives each
  // plan its own number.
  for (int i = 0; i < 500; ++i) writer.plan(RecordedKind::Add, u"\\f" + std::u16string(1, u'a'));
  EXPECT_EQ(recordText().find("plan\t2\t"), std::string::npos) << "nothing before the commit";
  EXPECT_EQ(writer.commit().refusal, "refused by the share");
  EXPECT_EQ(platform.fileSystemSyncs, 0);
  ASSERT_EQ(atStoreSync.size(), 2u);
  // Index 1 is the second commit's sync. The TAB after "done" is the one before the checksum, so
  // the line was complete by then.
  EXPECT_NE(atStoreSync[1].find("end\t1\tdone\t"), std::string::npos)
      << "what ended is on disk before the store is synced";
  EXPECT_EQ(atStoreSync[1].find("synced\t"), std::string::npos)
      << "no line vouches for it before the store is synced";
  const std::string text = recordText();
  // A text that is not found gives npos, the largest value, so a missing end or "synced" line
  // fails these comparisons too.
  EXPECT_LT(text.find("end\t1\tdone\t"), text.find("synced\t"));
  EXPECT_LT(text.find("synced\t"), text.find("plan\t2\t"));
  EXPECT_NE(text.find("plan\t501\tADD\t\\fa\t"), std::string::npos);
}

TEST_F(RunRecordTest, ARecordThatCannotBeMadeIsRaised) {
  // A plain file takes the name of the folder, so the folder cannot be made and the constructor
  // itself throws, before anything is planned.
  CurrentPlatform().writeFile(temp.path(u".tessaleaf"), "a file where the folder goes");
  EXPECT_THROW(RunRecordWriter(temp.path(), start(), noStoreSync), FileSystemError);
}

}  // namespace
}  // namespace tessaleaf
