/*
 * Checks how a run entry's name, held either as an exact UTF-16 path or as the bytes a log wrote,
 * is split, compared with real names and shown. The same paths go through both factories, Exact
 * and Logged: splitting must agree, while matching may differ by kind. Real entries are given as
 * lists of components already split, and the tests share no state.
 */
#include "restore/run_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

// Flattens names to plain text so that both kinds compare with one list; the kind is lost here, so
// it is checked through exact() and logged() instead.
std::vector<std::string> Shown(const std::vector<RunEntryName>& names) {
  std::vector<std::string> shown;
  for (const RunEntryName& name : names) shown.push_back(name.shown());
  return shown;
}

TEST(RunEntryNameTest, SplitsPathsOfEitherKind) {
  EXPECT_EQ(Shown(RunEntryName::Logged("\\docs\\a.txt").components()),
            (std::vector<std::string>{"docs", "a.txt"}));
  EXPECT_EQ(Shown(RunEntryName::Exact(u"\\docs\\a.txt").components()),
            (std::vector<std::string>{"docs", "a.txt"}));
  for (const RunEntryName& root : {RunEntryName::Logged("\\"), RunEntryName::Logged(""),
                                   RunEntryName::Exact(u"\\"), RunEntryName::Exact(u"")}) {
    EXPECT_TRUE(root.components().empty()) << root.shown();
    EXPECT_TRUE(root.namesSourceFolder()) << root.shown();
  }
  EXPECT_FALSE(RunEntryName::Exact(u"\\a").namesSourceFolder());
  // Each component keeps its kind: an exact one is looked up as it is.
  EXPECT_EQ(RunEntryName::Exact(u"\\docs\\a.txt").components()[1].exact(), u"a.txt");
  EXPECT_EQ(RunEntryName::Logged("\\docs\\a.txt").components()[1].logged(), "a.txt");
  // Each accessor is empty for the other kind, which lets a caller tell the kinds apart.
  EXPECT_FALSE(RunEntryName::Logged("\\a").exact());
  EXPECT_FALSE(RunEntryName::Exact(u"\\a").logged());
}

// An exact name stands for itself alone; a logged text for every name the log shows alike.
TEST(RunEntryNameTest, MatchesRealNamesAsItsKindTells) {
  const std::vector<std::u16string> wen = {u"a\u6587"};
  const std::vector<std::u16string> docsFile = {u"docs", u"a.txt"};
  // At or above means the name's components begin the entry's; at or below, that the entry's begin
  // the name's. Equal paths give both. Against {docs, a.txt}, "\docs" is only above and
  // "\docs\a.txt\x" only below; the root, with no components, is above everything.
  const struct {
    RunEntryName name;
    std::vector<std::u16string> entry;
    bool atOrAbove;
    bool atOrBelow;
  } cases[] = {
      {RunEntryName::Exact(u"\\a\u6587"), wen, true, true},
      {RunEntryName::Exact(u"\\a\u5b57"), wen, false, false},
      {RunEntryName::Exact(u"\\a?"), wen, false, false},           // a real question mark
      {RunEntryName::Logged("\\a?"), wen, true, true},             // what Windows-1252 cannot show
      {RunEntryName::Logged("\\a\xe6\x96\x87"), wen, true, true},  // the UTF-8 form
      {RunEntryName::Logged("\\a\xe5\xad\x97"), wen, false, false},
      {RunEntryName::Exact(u"\\docs"), docsFile, true, false},
      {RunEntryName::Logged("\\docs"), docsFile, true, false},
      {RunEntryName::Exact(u"\\docs\\a.txt\\x"), docsFile, false, true},
      {RunEntryName::Logged("\\docs\\a.txt\\x"), docsFile, false, true},
      {RunEntryName::Exact(u"\\Docs"), docsFile, false, false},  // letter case counts
      {RunEntryName::Logged("\\Docs"), docsFile, false, false},
      {RunEntryName::Exact(u"\\"), docsFile, true, false},
      {RunEntryName::Logged("\\"), {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.shown() + (c.name.exact() ? " exact" : " logged"));
    EXPECT_EQ(c.name.isAtOrAbove(c.entry), c.atOrAbove);
    EXPECT_EQ(c.name.isAtOrBelow(c.entry), c.atOrBelow);
    // With one component on each side, matching that component alone must agree with the
    // whole-path answer; the size checks also keep both [0] accesses in range.
    if (c.entry.size() == 1 && c.name.components().size() == 1) {
      EXPECT_EQ(c.name.components()[0].matches(c.entry[0]), c.atOrAbove);
    }
  }
}

TEST(RunEntryNameTest, ShowsItselfAsConsoleText) {
  // The expected text is computed, not spelled out, so it holds whatever form the console text
  // takes; logged text comes back unchanged.
  EXPECT_EQ(RunEntryName::Exact(u"\\a\u6587").shown(), ToConsoleText(u"\\a\u6587"));
  EXPECT_EQ(RunEntryName::Logged("\\a?").shown(), "\\a?");
}

}  // namespace
}  // namespace tessaleaf
