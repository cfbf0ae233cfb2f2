#include "store/record_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaleaf {
namespace {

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
  for (const std::string bad : {"a\tb", "%00", "%zz12", "bad\xff", "a\nb", "del\x7f", "%D8",
                                "\xed\xa0\x80" /* a surrogate written as UTF-8 */}) {
    EXPECT_EQ(UnescapeRecordText(bad), std::nullopt) << bad;
  }
}

// An operating system's reason is kept byte for byte: a Windows message in its code page is no
// UTF-8, so its high bytes are escaped, while a UTF-8 message keeps its characters.
TEST(RecordTextTest, EveryReasonRoundTripsByteForByte) {
  struct Case {
    std::string reason;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"Permission denied", "Permission denied"},
      {"Zugriff verweigert: caf\xc3\xa9", "Zugriff verweigert: caf\xc3\xa9"},  // UTF-8
      {"Acc\xe8s refus\xe9", "Acc%00E8s refus%00E9"},                          // Windows-1252
      {"100% full\r\n", "100%0025 full%000D%000A"},
      {"tab\there\x7f", "tab%0009here%007F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(EscapeRecordReason(c.reason), c.written);
    EXPECT_EQ(UnescapeRecordReason(c.written), c.reason);
  }
  for (const std::string bad : {"a\tb", "%0100", "%zz12", "%00E", "a\nb"}) {
    EXPECT_EQ(UnescapeRecordReason(bad), std::nullopt) << bad;
  }
}

// Writer and reader take a line's word and its number of fields from one table: a line made
// for a kind is read as that kind, and with one field more or less as none.
TEST(RecordFormatTest, EveryLineKindIsReadBackFromTheLineMadeForIt) {
  using record_format::LineKind;
  const struct {
    LineKind kind;
    std::vector<std::string> fields;
    std::string line;
  } cases[] = {
      {LineKind::Start, {"T"}, "start\tT\n"},
      {LineKind::Source, {"/d"}, "source\t/d\n"},
      {LineKind::RulesFile, {"r"}, "rules-file\tr\n"},
      {LineKind::Rule, {"*.tmp"}, "rule\t*.tmp\n"},
      {LineKind::Mirror, {"latest_T"}, "mirror\tlatest_T\n"},
      {LineKind::ScanError, {"\\a", "why"}, "scan-error\t\\a\twhy\n"},
      {LineKind::Plan, {"1", "ADD", "\\a"}, "plan\t1\tADD\t\\a\n"},
      {LineKind::Synced, {}, "synced\n"},
      {LineKind::End, {"1", "done"}, "end\t1\tdone\n"},
      {LineKind::Error, {"1", "\\a", "why"}, "error\t1\t\\a\twhy\n"},
      {LineKind::Hash, {"1", "\\a", "5", "h"}, "hash\t1\t\\a\t5\th\n"},
      {LineKind::Link, {"1", "\\b", "\\a"}, "link\t1\t\\b\t\\a\n"},
      {LineKind::Finish, {"completed", "T"}, "finish\tcompleted\tT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string made;
    switch (c.fields.size()) {
      case 0:
        made = record_format::Line(c.kind);
        break;
      case 1:
        made = record_format::Line(c.kind, {c.fields[0]});
        break;
      case 2:
        made = record_format::Line(c.kind, {c.fields[0], c.fields[1]});
        break;
      case 3:
        made = record_format::Line(c.kind, {c.fields[0], c.fields[1], c.fields[2]});
        break;
      default:
        made = record_format::Line(c.kind, {c.fields[0], c.fields[1], c.fields[2], c.fields[3]});
    }
    EXPECT_EQ(made, c.line);
    const std::string word = c.line.substr(0, c.line.find_first_of("\t\n"));
    EXPECT_EQ(record_format::KindOfLine(word, c.fields.size() + 1), c.kind);
    EXPECT_EQ(record_format::KindOfLine(word, c.fields.size() + 2), std::nullopt);
    EXPECT_EQ(record_format::KindOfLine(word, c.fields.size()), std::nullopt);
    EXPECT_TRUE(record_format::HasLineShape(made.substr(0, made.size() - 1)));
  }
  EXPECT_EQ(record_format::FirstLine(), "tessaleaf run record\t5\n");
}

// The totals line holds its seven counts in their order, and nothing but seven sizes reads back.
TEST(RecordFormatTest, TheTotalsLineHoldsItsCountsInOrder) {
  const RecordedTotals totals{3, 1, 2, 70083, 1181116006, 1, 4};
  const std::string line = record_format::TotalsLine(totals);
  EXPECT_EQ(line, "totals\t3\t1\t2\t70083\t1181116006\t1\t4\n");
  EXPECT_EQ(record_format::KindOfLine("totals", 8), record_format::LineKind::Totals);
  EXPECT_TRUE(record_format::HasLineShape(line.substr(0, line.size() - 1)));
  const std::vector<std::string_view> fields = {"3", "1", "2", "70083", "1181116006", "1", "4"};
  EXPECT_EQ(record_format::TotalsOfFields(fields), totals);
  for (const std::vector<std::string_view>& bad :
       {std::vector<std::string_view>{"3", "1", "2", "70083", "1181116006", "1"},
        std::vector<std::string_view>{"3", "1", "2", "70083", "1181116006", "1", "-4"},
        std::vector<std::string_view>{"3", "1", "2", "7 0083", "1181116006", "1", "4"}}) {
    EXPECT_EQ(record_format::TotalsOfFields(bad), std::nullopt);
  }
}

// The words of kinds, ends and statuses, which old records hold too, read back as written.
TEST(RecordFormatTest, EveryWordIsReadBackAsWhatItNames) {
  for (const RecordedKind kind :
       {RecordedKind::Save, RecordedKind::Delete, RecordedKind::Replace, RecordedKind::Add}) {
    EXPECT_EQ(record_format::KindNamed(record_format::WordOf(kind)), kind);
  }
  for (const RecordedEnd end :
       {RecordedEnd::Done, RecordedEnd::Failed, RecordedEnd::HeldBack, RecordedEnd::Skipped}) {
    EXPECT_EQ(record_format::EndNamed(record_format::WordOf(end)), end);
  }
  for (const RecordedStatus status :
       {RecordedStatus::Completed, RecordedStatus::CompletedWithFailures, RecordedStatus::Stopped,
        RecordedStatus::Interrupted}) {
    EXPECT_EQ(record_format::StatusNamed(record_format::WordOf(status)), status);
  }
  EXPECT_EQ(record_format::WordOf(RecordedEnd::HeldBack), "held");
  EXPECT_EQ(record_format::WordOf(RecordedStatus::CompletedWithFailures),
            "completed-with-failures");
  EXPECT_EQ(record_format::WordOf(RecordedStatus::Interrupted), "interrupted");
  EXPECT_EQ(record_format::KindNamed("add"), std::nullopt);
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

}  // namespace
}  // namespace tessaleaf
