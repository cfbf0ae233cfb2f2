/*
 * Runs one table of name pairs through SameName in both modes and through FoldCase, checking that
 * comparing and folding agree on which names are the same.
 */
#include "paths/name_case.h"

#include <gtest/gtest.h>

#include <string>

#include "paths/text.h"

namespace tessaleaf {
namespace {

struct NameCaseCase {
  std::u16string a;
  std::u16string b;
  bool sameWhenCaseIgnored;
};

TEST(NameCaseTest, CaseInsensitiveVolumesTakeLettersOfEitherCaseForOneName) {
  const NameCaseCase cases[] = {
      {u"xt_CONNMARK.h", u"xt_connmark.h", true},
      {u"Docs", u"docs", true},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", true},    // Latin-1: Été
      {u"\u0141\u00F3d\u017A", u"\u0142\u00D3D\u0179", true},  // Latin Extended-A: Łódź
      {u"\u03A3\u03BF\u03C6\u03AF\u03B1", u"\u03C3\u039F\u03A6\u038A\u0391", true},  // Greek
      {u"\u0424\u0430\u0439\u043B", u"\u0444\u0410\u0419\u041B", true},  // Cyrillic
      {u"\uFF21", u"\uFF41", true},                     // full-width A
      {u"a.txt", u"a.txt ", false},
      {u"\u00DF", u"SS", false},  // one unit is never two
      {u"a-b", u"a_b", false},
  };
  for (const NameCaseCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.a) + " / " + ToUtf8(c.b));
    EXPECT_EQ(SameName(c.a, c.b, NameCase::Insensitive), c.sameWhenCaseIgnored);
    // Equal folded forms must mean the same as a match that ignores case: "Docs" and "docs" fold
    // alike, "a-b" and "a_b" do not.
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.sameWhenCaseIgnored);
    // No pair in the table is identical, so the case-sensitive comparison must reject each one.
    EXPECT_EQ(SameName(c.a, c.b, NameCase::Sensitive), c.a == c.b);
  }
}

}  // namespace
}  // namespace tessaleaf
