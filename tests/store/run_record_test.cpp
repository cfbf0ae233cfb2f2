#include "store/run_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/run_record_format.h"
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
            record_format::WithChecksums(
                "tessaleaf run record\t3\n"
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
  EXPECT_TRUE(record->actions[1].durable);
  ASSERT_EQ(record->actions[1].failures.size(), 1u);
  EXPECT_EQ(record->actions[1].failures[0].relativePath, u"\\photos\\deep\\x\u0001.jpg");
  EXPECT_EQ(record->actions[1].failures[0].reason, "Input/output error");
  EXPECT_EQ(record->status, RecordedStatus::CompletedWithFailures);
  EXPECT_FALSE(record->damage);
  EXPECT_EQ(record->lines, 18u);
  ASSERT_EQ(record->actions[0].hashes.size(), 1u);
  EXPECT_EQ(record->actions[0].hashes[0].relativePath, u"\\docs\\a.txt");
  EXPECT_EQ(record->actions[0].hashes[0].size, 5u);
  EXPECT_EQ(record->actions[0].hashes[0].hash, HashOf("hello"));
  ASSERT_EQ(record->actions[1].hashes.size(), 1u);
  EXPECT_EQ(record->actions[1].hashes[0].relativePath, u"\\photos\\deep\\y\tz.jpg");
}

// Records of older builds (versions 1 and 2, no checksums) are read as they were; version 1 holds
// no hashes, and a hash line in one is no line of its version. A hash line that cannot be read
// with a readable line after it is damage: the reader keeps what came before it.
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
  ASSERT_TRUE(older->damage);
  EXPECT_EQ(older->damage->line, 6u);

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
    ASSERT_TRUE(torn->damage);
    EXPECT_EQ(torn->damage->line, 5u);
    EXPECT_EQ(torn->lines, 4u);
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
    EXPECT_FALSE(record->damage) << "a torn tail is no damage";
    EXPECT_FALSE(record->status);
    ASSERT_EQ(record->actions.size(), 3u);
    EXPECT_TRUE(record->actions[0].durable);
    EXPECT_EQ(record->actions[1].end, RecordedEnd::Done);
    EXPECT_FALSE(record->actions[1].durable);
    EXPECT_FALSE(record->actions[2].end);
  }
}

// A record whose first line cannot be read is no record of this build, and says why.
TEST(ParseRunRecordTest, AFirstLineThatCannotBeReadIsNamed) {
  const struct {
    std::string text;
    std::string unreadable;
  } cases[] = {
      {"", "it is empty"},
      {"tessaleaf run rec", "its first line is cut off"},
      {"something else\n", "its first line is not a run record's"},
      {"tessaleaf run record\t3\n", "its first line is not a run record's"},  // no checksum
      {"tessaleaf run record\t3\t00000000\n", "the checksum of its first line does not match"},
      {record_format::WithChecksums("tessaleaf run record\t4\n"),
       "it is of version 4, newer than this build reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string unreadable;
    EXPECT_EQ(ParseRunRecord(c.text, &unreadable), std::nullopt);
    EXPECT_EQ(unreadable, c.unreadable);
  }
}

// The checksum is part of the format: a line of a given text always ends the same way.
TEST(RecordFormatTest, EachLineEndsWithTheChecksumOfItsBytes) {
  const std::string line = "end\t1\tdone";
  const std::string checksum = "111fd24f";  // the low 32 bits of the line's XXH3-128
  const std::string framed = record_format::WithChecksums(line + "\n" + line + "\n");
  EXPECT_EQ(framed, line + "\t" + checksum + "\n" + line + "\t" + checksum + "\n");
  EXPECT_EQ(record_format::CheckedContent(line + "\t" + checksum), line);
  for (const std::string& bad : {line, line + "\t" + checksum + "0", line + " " + checksum,
                                 line + "\t111FD24F", "end\t2\tdone\t" + checksum}) {
    EXPECT_EQ(record_format::CheckedContent(bad), std::nullopt) << bad;
  }
}

// The lines of a finished run's record; a case changes one of them, or cuts the text.
const std::vector<std::string> kFinished = {
    "tessaleaf run record\t3",                    // 1
    "start\t2026-12-17T014000+0100",              // 2
    "source\t/d",                                 // 3
    "synced",                                     // 4
    "plan\t1\tADD\t\\a b",                        // 5
    "plan\t2\tADD\t\\caf\xc3\xa9",                // 6: a name that is not ASCII
    "synced",                                     // 7
    "end\t1\tdone",                               // 8
    "end\t2\tdone",                               // 9
    "finish\tcompleted\t2026-12-17T014005+0100",  // 10
    "synced",                                     // 11
};

std::string Joined(const std::vector<std::string>& lines, std::size_t count = SIZE_MAX) {
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < count; ++i) text += lines[i] + "\n";
  return text;
}

// Version 2 of the same record: no checksums.
std::string Unchecked(std::vector<std::string> lines, std::size_t count = SIZE_MAX) {
  lines[0] = "tessaleaf run record\t2";
  return Joined(lines, count);
}

std::string Checked(const std::vector<std::string>& lines, std::size_t count = SIZE_MAX) {
  return record_format::WithChecksums(Joined(lines, count));
}

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

std::vector<std::string> WithLine(std::vector<std::string> lines, std::size_t number,
                                  std::string line) {
  lines[number - 1] = std::move(line);
  return lines;
}

// The offset in `text` of line `number`, counted from 1.
std::size_t LineStart(const std::string& text, std::size_t number) {
  std::size_t at = 0;
  for (std::size_t i = 1; i < number; ++i) at = text.find('\n', at) + 1;
  return at;
}

// A torn tail is read up to where it was cut, as a run that did not finish. A line that cannot
// be read with readable lines after it, or a whole line that makes no sense, is damage: the
// record is read up to it and names it.
TEST(ParseRunRecordTest, ATornTailIsToldFromDamage) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t damagedLine;  // 0: none
    std::string what;
    std::size_t lines;  // read
  };
  const std::string checked = Checked(kFinished);
  const std::size_t line9 = LineStart(checked, 9);
  const std::size_t line9Content = kFinished[8].size();
  const std::string checksumMismatch = "its checksum does not match";
  const std::string noLine = "it is not a line of a run record";
  const std::vector<Case> cases = {
      {"whole", checked, 0, "", 11},
      {"cut inside a line", checked.substr(0, line9 + 4), 0, "", 8},
      {"cut before the checksum", checked.substr(0, line9 + line9Content + 1), 0, "", 8},
      {"cut inside the checksum", checked.substr(0, line9 + line9Content + 4), 0, "", 8},
      {"cut before the line end", checked.substr(0, line9 + line9Content + 9), 0, "", 8},
      {"zeros where the last writes were", checked.substr(0, line9) + std::string(600, '\0'), 0, "",
       8},
      {"a TAB turned into a blank", Replaced(checked, "ADD\t\\a b", "ADD \\a b"), 5,
       checksumMismatch, 4},
      {"a byte of a name that is not UTF-8", Replaced(checked, "caf\xc3\xa9", "caf\xe9"), 6,
       checksumMismatch, 5},
      {"a flipped byte that still parses", Replaced(checked, "\\a b", "\\a c"), 5, checksumMismatch,
       4},
      {"a checked line that makes no sense",
       Checked(WithLine(kFinished, 6, "plan\t2\tADD\tcaf\xe9")), 6, noLine, 5},
      {"the same as the last line", Checked(WithLine(kFinished, 6, "plan\t2\tADD\tcaf\xe9"), 6), 6,
       noLine, 5},
      {"version 2 whole", Unchecked(kFinished), 0, "", 11},
      {"version 2, a TAB turned into a blank",
       Replaced(Unchecked(kFinished), "ADD\t\\a b", "ADD \\a b"), 5, noLine, 4},
      {"version 2, a byte of a name that is not UTF-8",
       Replaced(Unchecked(kFinished), "caf\xc3\xa9", "caf\xe9"), 6, noLine, 5},
      {"version 2, the last line unreadable",
       Replaced(Unchecked(kFinished, 6), "caf\xc3\xa9", "caf\xe9"), 0, "", 5},
      {"version 2, zeros where the last writes were",
       Unchecked(kFinished, 8) + std::string(600, '\0') + "\n", 0, "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RunRecord> record = ParseRunRecord(c.text);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->lines, c.lines);
    const RecordDamage damage = record->damage.value_or(RecordDamage{});
    EXPECT_EQ(damage.line, c.damagedLine);
    EXPECT_EQ(damage.what, c.what);
    // What was read before the line stays.
    EXPECT_EQ(record->actions.size(), c.lines >= 6 ? 2u : c.lines - 4);
    EXPECT_EQ(record->status.has_value(), c.lines == 11);
    if (c.lines >= 8) {
      EXPECT_EQ(record->actions[0].end, RecordedEnd::Done);
    }
  }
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
  EXPECT_NE(recordText().find("plan\t500\tADD\t\\fa\t"), std::string::npos);
}

TEST_F(RunRecordTest, ARecordThatCannotBeMadeIsRaised) {
  CurrentPlatform().writeFile(temp.path(u".tessaleaf"), "a file where the folder goes");
  EXPECT_THROW(RunRecordWriter(temp.path(), start()), FileSystemError);
}

}  // namespace
}  // namespace tessaleaf
