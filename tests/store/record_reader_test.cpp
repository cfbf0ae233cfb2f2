#include "store/record_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_hash.h"
#include "store/record_format.h"

namespace tessaleaf {
namespace {

// Records of older builds (versions 1 and 2, no checksums) are read as they were; version 1 holds
// no hashes, and a hash line in one is no line of its version. A hash line that cannot be read
// with a readable line after it is damage: the reader keeps what came before it.
TEST(ParseRunRecordTest, BothVersionsAreReadAndOnlyTheNewerHoldsHashes) {
  const std::string body =
      "start\t2026-12-17T014000+0100\nsource\t/d\nsynced\n"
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
      "hash\t1\t\\new\\a\t5\t" +
      HashOf("hello").text() +
      "\nsynced\n"
      "hash\t1\t\\new\\b\t5\t" +
      HashOf("world").text() + "\n");
  ASSERT_TRUE(record);
  ASSERT_EQ(record->actions[0].hashes.size(), 2u);
  EXPECT_TRUE(record->actions[0].hashes[0].durable);
  EXPECT_FALSE(record->actions[0].hashes[1].durable);
  EXPECT_FALSE(record->actions[0].end);
  EXPECT_FALSE(record->actions[0].durable);
}

// A link is durable as a hash is; a record of a version before links holds none, and a link
// line there is damage.
TEST(ParseRunRecordTest, ALinkNamesItsSavedVersionAndIsDurableOnceSynced) {
  const std::string lines =
      "start\t2026-12-17T014000+0100\nsynced\nplan\t1\tADD\t\\new\n"
      "link\t1\t\\new\\a\t\\old\\a\nsynced\nlink\t1\t\\new\\b%0009\t\\old\\b%0009\n"
      "end\t1\tdone\nsynced\n";
  const std::optional<RunRecord> record =
      ParseRunRecord(record_format::WithChecksums("tessaleaf run record\t5\n" + lines));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->stop, RecordStop::AtItsEnd);
  ASSERT_EQ(record->actions[0].links.size(), 2u);
  EXPECT_EQ(record->actions[0].links[0].relativePath, u"\\new\\a");
  EXPECT_EQ(record->actions[0].links[0].savedPath, u"\\old\\a");
  EXPECT_EQ(record->actions[0].links[1].savedPath, u"\\old\\b\t");
  EXPECT_TRUE(record->actions[0].links[0].durable);
  EXPECT_TRUE(record->actions[0].links[1].durable);

  const std::optional<RunRecord> cut = ParseRunRecord(record_format::WithChecksums(
      "tessaleaf run record\t5\n" + lines.substr(0, lines.find("end"))));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->actions[0].links[0].durable);
  EXPECT_FALSE(cut->actions[0].links[1].durable);

  const std::optional<RunRecord> older =
      ParseRunRecord(record_format::WithChecksums("tessaleaf run record\t3\n" + lines));
  ASSERT_TRUE(older);
  EXPECT_EQ(older->stop, RecordStop::Damage);
  EXPECT_TRUE(older->actions[0].links.empty());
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
    EXPECT_EQ(record->stop, tail.empty() ? RecordStop::AtItsEnd : RecordStop::TornTail);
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
      {record_format::WithChecksums("tessaleaf run record\t6\n"),
       "it is of version 6, newer than this build reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string unreadable;
    EXPECT_EQ(ParseRunRecord(c.text, &unreadable), std::nullopt);
    EXPECT_EQ(unreadable, c.unreadable);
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

// Version 4 ends a run with its totals, and may end it "interrupted": both are read, and neither
// is a line of version 3, whose records are still read as they were.
TEST(ParseRunRecordTest, TheTotalsAndTheInterruptedEndAreLinesOfVersionFourOnly) {
  const std::vector<std::string> interrupted = {
      "tessaleaf run record\t4",
      "start\t2026-12-17T014000+0100",
      "source\t/d",
      "synced",
      "plan\t1\tADD\t\\a",
      "hash\t1\t\\a\\x\t5\t" + HashOf("hello").text(),
      "totals\t1\t0\t0\t1\t5\t0\t0",
      "finish\tinterrupted\t2026-12-17T014005+0100",
      "synced",
  };
  const std::optional<RunRecord> record = ParseRunRecord(Checked(interrupted));
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->damage);
  EXPECT_EQ(record->status, RecordedStatus::Interrupted);
  EXPECT_EQ(record->totals, (RecordedTotals{1, 0, 0, 1, 5, 0, 0}));
  // The action stopped part-way has no end; the file it wrote whole is on disk.
  EXPECT_FALSE(record->actions[0].end);
  EXPECT_TRUE(record->actions[0].hashes[0].durable);

  std::vector<std::string> older = interrupted;
  older[0] = "tessaleaf run record\t3";
  const std::optional<RunRecord> withTotals = ParseRunRecord(Checked(older));
  ASSERT_TRUE(withTotals);
  ASSERT_TRUE(withTotals->damage);
  EXPECT_EQ(withTotals->damage->line, 7u);
  older[6] = "synced";
  const std::optional<RunRecord> interruptedEnd = ParseRunRecord(Checked(older));
  ASSERT_TRUE(interruptedEnd);
  ASSERT_TRUE(interruptedEnd->damage);
  EXPECT_EQ(interruptedEnd->damage->line, 8u);
  EXPECT_FALSE(ParseRunRecord(Checked(kFinished))->damage);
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
    EXPECT_EQ(record->stop, c.damagedLine != 0 ? RecordStop::Damage
                            : c.lines == 11    ? RecordStop::AtItsEnd
                                               : RecordStop::TornTail);
    // What was read before the line stays.
    EXPECT_EQ(record->actions.size(), c.lines >= 6 ? 2u : c.lines - 4);
    EXPECT_EQ(record->status.has_value(), c.lines == 11);
    if (c.lines >= 8) {
      EXPECT_EQ(record->actions[0].end, RecordedEnd::Done);
    }
  }
}

// The next run asks each record for its source alone: it is read from the first three lines,
// whatever follows them (a damaged line further on, or millions of hash lines).
TEST(RecordedSourceTest, TheSourceIsReadFromTheFirstLinesAlone) {
  const std::string head = record_format::WithChecksums(
      record_format::FirstLine() +
      record_format::Line(record_format::LineKind::Start, {"2026-12-17T014000+0100"}) +
      record_format::Line(record_format::LineKind::Source, {"/home/me/Docs%0009"}));
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::u16string> source;
  };
  const Case cases[] = {
      {"the head alone", head, u"/home/me/Docs\t"},
      {"damage after it", head + "plan\t1\tADD\t\\a\t00000000\nsynced\n", u"/home/me/Docs\t"},
      {"an older version", "tessaleaf run record\t2\nstart\t2026-12-17T014000+0100\nsource\tdocs\n",
       u"docs"},
      {"cut inside the source line", head.substr(0, head.size() - 12), std::nullopt},
      {"cut before it", head.substr(0, head.find("source")), std::nullopt},
      {"its checksum wrong", head.substr(0, head.size() - 2) + "0\n", std::nullopt},
      {"no record", "not a record\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RecordedSource(c.bytes), c.source);
  }
}

}  // namespace
}  // namespace tessaleaf
