/*
 * Follows exclusion rules from the bytes of a file to their parsed form: the bytes are decoded and
 * cut into lines, a line is taken apart into anchor, folder flag, parent names and name, and lines
 * that are easily misread get a warning. Each step is checked on its own literal input, so no test
 * runs the whole chain. A file that cannot be read or decoded raises RulesFileError, while
 * doubtful rules only produce warning texts.
 */
#include "filter/rules.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console_text.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::TempFolder;
using testing::WriteTestFile;
using Lines = std::vector<std::u16string>;

struct SplitCase {
  std::u16string text;
  Lines pieces;
};

// At most one empty piece is dropped at the end, and never the sole piece: "a\\" splits into "a",
// "", "" and keeps "a", "", while "\" keeps one of its two empty pieces and the empty text keeps
// its only one.
TEST(SplitRulePathTest, KeepsInnerEmptyPiecesAndDropsAnEmptyLastOne) {
  const SplitCase cases[] = {
      {u"", {u""}},
      {u"a", {u"a"}},
      {u"a\\b", {u"a", u"b"}},
      {u"\\a", {u"", u"a"}},
      {u"a\\", {u"a"}},
      {u"a\\\\b", {u"a", u"", u"b"}},
      {u"a\\\\", {u"a", u""}},
      {u"\\", {u""}},
      {u"a/b\\c d", {u"a/b", u"c d"}},
      // Units above 0xFFFF on either side of wchar_t's width, and a lone surrogate, come back
      // unchanged.
      {u"\U0001F600\\\xD800x", {u"\U0001F600", u"\xD800x"}},
  };
  for (const SplitCase& c : cases) {
    // A lone surrogate has no UTF-8 form, so the trace shows a placeholder for that case.
    SCOPED_TRACE(ToUtf8(c.text.find(u'\xD800') == std::u16string::npos ? c.text : u"<surrogate>"));
    EXPECT_EQ(SplitRulePath(c.text), c.pieces);
  }
}

struct ParseCase {
  std::u16string line;
  bool anchored;
  bool folderOnly;
  Lines parents;
  std::u16string name;
};

TEST(ParseRuleTest, ReadsAnchorFolderFlagParentsAndName) {
  const ParseCase cases[] = {
      {u"\\build", true, false, {}, u"build"},
      {u"\\build\\", true, true, {}, u"build"},
      {u"\\docs\\draft.txt", true, false, {u"docs"}, u"draft.txt"},
      {u"\\src\\gen\\", true, true, {u"src"}, u"gen"},
      {u"\\a\\\\b", true, false, {u"a", u""}, u"b"},
      {u"\\a\\\\", true, true, {}, u"a"},
      {u"*.tmp", false, false, {}, u"*.tmp"},
      {u"cache\\", false, true, {}, u"cache"},
      {u"tmp\\old.log", false, false, {u"tmp"}, u"old.log"},
      {u"C:\\data\\x", false, false, {u"C:", u"data"}, u"x"},
      {u"\\build  ", true, false, {}, u"build  "},
      {u"\\\\", true, true, {}, u""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.line));
    const ParsedRule rule = ParseRule(c.line);
    EXPECT_EQ(rule.anchored, c.anchored);
    EXPECT_EQ(rule.folderOnly, c.folderOnly);
    EXPECT_EQ(rule.parents, c.parents);
    EXPECT_EQ(rule.name, c.name);
  }
}

TEST(ParseRuleTest, LinesWithoutARuleGiveAnEmptyName) {
  for (const std::u16string line : {u"", u"\\"}) {
    SCOPED_TRACE(ToUtf8(line));
    EXPECT_FALSE(IsRuleLine(line));
    EXPECT_EQ(ParseRule(line).name, u"");
  }
  // An empty name alone does not mean that a line holds no rule: two backslashes count as a rule
  // line, although ParseRule gives them an empty name too.
  EXPECT_TRUE(IsRuleLine(u"\\\\"));
}

class ReadRulesTest : public ::testing::Test {
 protected:
  Lines readFrom(std::string_view bytes) {
    const std::u16string path = folder_.path(u"rules.txt");
    WriteTestFile(path, bytes);
    return ReadRules(path);
  }

  TempFolder folder_;
};

TEST_F(ReadRulesTest, ReturnsEveryLineInFileOrder) {
  EXPECT_EQ(readFrom("\\a\nb\\\n\\c\\d\\\n"), (Lines{u"\\a", u"b\\", u"\\c\\d\\"}));
}

TEST_F(ReadRulesTest, LineEndsAreCrLfOrLfAndTheLastNeedsNone) {
  const Lines expected{u"\\a", u"b\\", u"\\c\\d\\"};
  EXPECT_EQ(readFrom("\\a\r\nb\\\r\n\\c\\d\\\r\n"), expected);
  EXPECT_EQ(readFrom("\\a\nb\\\n\\c\\d\\"), expected);
  // A carriage return elsewhere is an ordinary character of a name.
  EXPECT_EQ(readFrom("a\rb\nc\r"), (Lines{u"a\rb", u"c\r"}));
}

TEST_F(ReadRulesTest, KeepsEmptyLinesAndSpaces) {
  // The last line feed ends the third line and opens no fourth, so three line feeds give three
  // entries. Empty lines must stay in the list, or later line numbers in warnings would shift.
  EXPECT_EQ(readFrom("\n\\build  \n\n"), (Lines{u"", u"\\build  ", u""}));
}

TEST_F(ReadRulesTest, DropsAByteOrderMarkAtTheStartOnly) {
  // Past the start of the file the same three bytes decode to U+FEFF and stay in the name, here on
  // the second line.
  EXPECT_EQ(readFrom("\xEF\xBB\xBF\\build\n\xEF\xBB\xBFx\n"), (Lines{u"\\build", u"\xFEFFx"}));
}

TEST_F(ReadRulesTest, DecodesUtf8Names) {
  EXPECT_EQ(readFrom("\\caf\xC3\xA9\\\xE4\xB8\xAD\n"), (Lines{u"\\caf\u00E9\\\u4E2D"}));
}

TEST_F(ReadRulesTest, EmptyFileGivesNoRules) { EXPECT_TRUE(readFrom("").empty()); }

// A run that goes on without the rules the user asked for copies everything they keep out; a
// typo in the file name must stop it instead.
TEST_F(ReadRulesTest, AMissingFileOrAFolderIsAnErrorNamingThePath) {
  const std::u16string missing = folder_.path(u"missing.txt");
  struct Case {
    std::u16string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {missing, "missing exclusion rules file \"" + ToConsolePath(missing) + "\""},
      {folder_.path(),
       "exclusion rules file is a directory \"" + ToConsolePath(folder_.path()) + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      ReadRules(c.path);
      // FAIL returns from the test, so the cases after a path that raises nothing are not tried.
      FAIL() << "no error raised";
    } catch (const RulesFileError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST_F(ReadRulesTest, TextThatIsNotUtf8NamesTheFileAndTheLine) {
  const std::u16string path = folder_.path(u"rules.txt");
  for (const std::string_view bytes : {std::string_view("\\ok\n\r\n\\bad\xFF\n"),
                                       std::string_view("\xEF\xBB\xBF\\ok\r\n\n\\caf\xE9")}) {
    WriteTestFile(path, bytes);
    try {
      ReadRules(path);
      FAIL() << "no error raised";
    } catch (const RulesFileError& error) {
      EXPECT_EQ(error.what(),
                "exclusion rules file \"" + ToConsolePath(path) + "\" line 3 is not UTF-8 text");
    }
  }
}

TEST(RuleWarningsTest, OneLineForEachRuleThatCannotMeanWhatItLooksLike) {
  const std::u16string path = u"rules.txt";
  const Lines lines = {u"\\build",  u"build/tmp", u"\\cache  ", u"\\logs \\", u"\\",
                       u"",          u"\\\\",      u"a\tb",     u"\\tab\t",  u"\\ok\\",
                       u"*.tmp",     u"\\photo?.jpg", u" lead",  u"\\\tdocs\\", u"a b"};
  const std::string lead = "Warning : exclusion rules file \"rules.txt\" line ";
  EXPECT_EQ(RuleWarnings(path, lines),
            (std::vector<std::string>{
                lead + "2 : \"/\" is part of a name, only \"\\\" separates names",
                lead + "3 : the blanks at the end are part of the name",
                lead + "4 : the blanks at the end are part of the name",
                lead + "5 : a rule of backslashes only excludes nothing",
                lead + "7 : a rule of backslashes only excludes nothing",
                lead + "9 : the blanks at the end are part of the name",
                lead + "11 : wildcards are not supported, \"*\" and \"?\" match only themselves",
                lead + "12 : wildcards are not supported, \"*\" and \"?\" match only themselves",
                lead + "13 : the blanks at the start are part of the name",
                lead + "14 : the blanks at the start are part of the name",
            }));
}

}  // namespace
}  // namespace tessaleaf
