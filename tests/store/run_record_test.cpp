#include "store/run_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

using testing::TempFolder;

const Timestamp kStart{2026, 12, 17, 1, 40, 0, 60};

// Names as the program holds them, on either platform: what the console would fold to "?"
// must come back exactly.
TEST(RecordTextTest, EveryNameRoundTripsAndNoNameCanSplitALineOrAField) {
  struct Case {
    std::u16string name;
    std::string written;
  };
  const std::vector<Case> cases = {
      {u"plain.txt", "plain.txt"},
      {u"a?b", "a?b"},                        // a real question mark
      {u"a\u0001b", "a%0001b"},               // a control character
      {u"tab\there", "tab%0009here"},         // the field separator
      {u"line\nend\r", "line%000Aend%000D"},  // line ends
      {u"100%", "100%0025"},                  // the escape character itself
      {u"caf\u00e9 \u4e2d\u6587", "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a pair of surrogates is one character
      {u"x\xdc80\xdcff", "x%DC80%DCFF"},    // bytes of a Linux name that are not UTF-8
      {u"lone\xd800", "lone%D800"},         // an unpaired unit of a Windows name
      {u"c1\u0085", "c1%0085"},
      {u"\\docs\\a : b.txt", "\\docs\\a : b.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(EscapeRecordText(c.name), c.written);
    EXPECT_EQ(UnescapeRecordText(c.written), c.name);
  }
  for (const std::string bad : {"a\tb", "%00", "%zz12", "bad\xff", "a\nb"}) {
    EXPECT_EQ(UnescapeRecordText(bad), std::nullopt) << bad;
  }
}

class RunRecordTest : public ::testing::Test {
 protected:
  std::string recordText() {
    const DatedPath path(kStart, RunRecordPattern(), RunRecordsFolder(temp.path()));
    return CurrentPlatform().readFile(path.path());
  }
  RunRecordStart start() {
    return RunRecordStart{kStart, u"/home/me/data", u"rules.txt", {u"*.tmp", u"\\cache\\"}};
  }

  TempFolder temp;
};

TEST_F(RunRecordTest, WhatIsWrittenIsReadBackWithEachFailureOnItsEntry) {
  {
    RunRecordWriter writer(temp.path(), start());
    writer.mirrorNamed("latest_2026-12-17T014000+0100");
    writer.scanError(u"\\locked", "Permission denied");
    const std::int64_t save = writer.plan(RecordedKind::Save, u"\\docs\\a.txt");
    const std::int64_t add = writer.plan(RecordedKind::Add, u"\\photos");
    writer.commit();
    writer.fileHashed(save, u"\\docs\\a.txt", 5, HashOf("hello"));
    writer.ended(save, RecordedEnd::Done);
    writer.fileHashed(add, u"\\photos\\deep\\y\tz.jpg", 0, HashOf(""));
    writer.entryFailed(add, u"\\photos\\deep\\x\u0001.jpg", "Input/output error");
    writer.ended(add, RecordedEnd::Failed);
    writer.finish(RecordedStatus::CompletedWithFailures, kStart);
  }
  const std::string text = recordText();
  EXPECT_EQ(text,
            "tessaleaf run record\t2\n"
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
            "hash\t1\t\\docs\\a.txt\t5\t" + HashOf("hello").text() + "\n"
            "end\t1\tdone\n"
            "hash\t2\t\\photos\\deep\\y%0009z.jpg\t0\t99aa06d3014798d86001c324468d497f\n"
            "error\t2\t\\photos\\deep\\x%0001.jpg\tInput/output error\n"
            "end\t2\tfailed\n"
            "finish\tcompleted-with-failures\t2026-12-17T014000+0100\n"
            "synced\n");
  const std::optional<RunRecord> record = ParseRunRecord(text);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->rules, (std::vector<std::u16string>{u"*.tmp", u"\\cache\\"}));
  EXPECT_TRUE(record->mirrorNamed);
  ASSERT_EQ(record->scanErrors.size(), 1u);
  EXPECT_EQ(record->scanErrors[0].relativePath, u"\\locked");
  ASSERT_EQ(record->actions.size(), 2u);
  EXPECT_EQ(record->actions[1].kind, RecordedKind::Add);
  EXPECT_EQ(record->actions[1].end, RecordedEnd::Failed);
  EXPECT_TRUE(record->actions[1].durable);
  ASSERT_EQ(record->actions[1].failures.size(), 1u);
  EXPECT_EQ(record->actions[1].failures[0].relativePath, u"\\photos\\deep\\x\u0001.jpg");
  EXPECT_EQ(record->actions[1].failures[0].reason, "Input/output error");
  EXPECT_EQ(record->status, RecordedStatus::CompletedWithFailures);
  ASSERT_EQ(record->actions[0].hashes.size(), 1u);
  EXPECT_EQ(record->actions[0].hashes[0].relativePath, u"\\docs\\a.txt");
  EXPECT_EQ(record->actions[0].hashes[0].size, 5u);
  EXPECT_EQ(record->actions[0].hashes[0].hash, HashOf("hello"));
  ASSERT_EQ(record->actions[1].hashes.size(), 1u);
  EXPECT_EQ(record->actions[1].hashes[0].relativePath, u"\\photos\\deep\\y\tz.jpg");
}

// Records of older builds (version 1) are read as they were; they hold no hashes, and a hash
// line in one is no line of its version. A hash line that is not whole is a torn tail.
TEST(ParseRunRecordTest, BothVersionsAreReadAndOnlyTheNewerHoldsHashes) {
  const std::string body = "start\t2026-12-17T014000+0100\nsource\t/d\nsynced\n"
                           "plan\t1\tADD\t\\a\nhash\t1\t\\a\t5\t" +
                           HashOf("hello").text() + "\nend\t1\tdone\n";
  const std::optional<RunRecord> current = ParseRunRecord("tessaleaf run record\t2\n" + body);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->version, 2);
  ASSERT_EQ(current->actions.size(), 1u);
  ASSERT_EQ(current->actions[0].hashes.size(), 1u);
  EXPECT_EQ(current->actions[0].end, RecordedEnd::Done);

  const std::optional<RunRecord> older = ParseRunRecord("tessaleaf run record\t1\n" + body);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->version, 1);
  EXPECT_TRUE(older->actions[0].hashes.empty());
  EXPECT_FALSE(older->actions[0].end);

  for (const std::string& bad : {std::string("hash\t1\t\\a\t5\t0123\n"),
                                 std::string("hash\t1\t\\a\t-5\t") + HashOf("").text() + "\n",
                                 std::string("hash\t2\t\\a\t5\t") + HashOf("").text() + "\n"}) {
    SCOPED_TRACE(bad);
    const std::optional<RunRecord> torn = ParseRunRecord(
        "tessaleaf run record\t2\nstart\t2026-12-17T014000+0100\nsynced\nplan\t1\tADD\t\\a\n" +
        bad + "end\t1\tdone\n");
    ASSERT_TRUE(torn);
    EXPECT_TRUE(torn->actions[0].hashes.empty());
    EXPECT_FALSE(torn->actions[0].end);
  }
}

// A hash line shows its file whole at its place; only a "synced" line after it shows it on
// disk, whether or not the action that wrote it ever ended.
TEST(ParseRunRecordTest, AHashIsDurableOnlyOnceASyncedLineFollowsIt) {
  const std::optional<RunRecord> record = ParseRunRecord(
      "tessaleaf run record\t2\nstart\t2026-12-17T014000+0100\nsynced\nplan\t1\tADD\t\\new\n"
      "hash\t1\t\\new\\a\t5\t" + HashOf("hello").text() + "\nsynced\n"
      "hash\t1\t\\new\\b\t5\t" + HashOf("world").text() + "\n");
  ASSERT_TRUE(record);
  ASSERT_EQ(record->actions[0].hashes.size(), 2u);
  EXPECT_TRUE(record->actions[0].hashes[0].durable);
  EXPECT_FALSE(record->actions[0].hashes[1].durable);
  EXPECT_FALSE(record->actions[0].end);
  EXPECT_FALSE(record->actions[0].durable);
}

// What a cut can leave: plans on disk with no end, ends written after the last "synced" line
// (not known to be on disk with what their actions wrote), and a torn tail.
TEST(ParseRunRecordTest, ACutOffRecordShowsWhatMayBeUnfinishedAndStopsAtATornTail) {
  const std::string head =
      "tessaleaf run record\t1\nstart\t2026-12-17T014000+0100\nsource\t/d\n"
      "synced\nplan\t1\tREPLACE\t\\a\nplan\t2\tADD\t\\b\nplan\t3\tDELETE\t\\c\n"
      "end\t1\tdone\nsynced\nend\t2\tdone\n";
  for (const std::string& tail :
       {std::string(), std::string("end\t3\tdo"), std::string("end\t3\tdone\0\0\0\n", 15),
        std::string("\0\0\0\0", 4), std::string("end\t9\tdone\n"), std::string("end\t1\tdone\n")}) {
    SCOPED_TRACE(tail);
    const std::optional<RunRecord> record = ParseRunRecord(head + tail);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->status);
    ASSERT_EQ(record->actions.size(), 3u);
    EXPECT_TRUE(record->actions[0].durable);
    EXPECT_EQ(record->actions[1].end, RecordedEnd::Done);
    EXPECT_FALSE(record->actions[1].durable);
    EXPECT_FALSE(record->actions[2].end);
  }
  EXPECT_EQ(ParseRunRecord("tessaleaf run record\t3\n"), std::nullopt) << "a later version";
  EXPECT_EQ(ParseRunRecord("something else\n"), std::nullopt);
  EXPECT_EQ(ParseRunRecord(""), std::nullopt);
}

// The plans of a batch are on disk before any of them runs: the record file is flushed and the
// store's file system synced before the "synced" line, then the file again after the plans.
class SyncCountingPlatform : public ForwardingPlatform {
 public:
  SyncResult syncFileSystemOf(const std::u16string& folder) override {
    ++fileSystemSyncs;
    return real().syncFileSystemOf(folder);
  }
  int fileSystemSyncs = 0;
};

TEST_F(RunRecordTest, ACommitPutsThePlansOnDiskOnceForTheWholeBatch) {
  SyncCountingPlatform platform;
  ScopedPlatform installed(platform);
  RunRecordWriter writer(temp.path(), start());
  for (int i = 0; i < 500; ++i) writer.plan(RecordedKind::Add, u"\\f" + std::u16string(1, u'a'));
  EXPECT_EQ(platform.fileSystemSyncs, 0);
  EXPECT_EQ(recordText().find("plan"), std::string::npos) << "nothing before the commit";
  writer.commit();
  EXPECT_EQ(platform.fileSystemSyncs, 1);
  EXPECT_NE(recordText().find("plan\t500\tADD\t\\fa\n"), std::string::npos);
}

TEST_F(RunRecordTest, ARecordThatCannotBeMadeIsRaised) {
  CurrentPlatform().writeFile(temp.path(u".tessaleaf"), "a file where the folder goes");
  EXPECT_THROW(RunRecordWriter(temp.path(), start()), FileSystemError);
}

}  // namespace
}  // namespace tessaleaf
