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
  for (const std::string bad : {"a\tb", "%00", "%zz12", "bad\xff", "a\nb"}) {
    EXPECT_EQ(UnescapeRecordText(bad), std::nullopt) << bad;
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

}  // namespace
}  // namespace tessaleaf
