#include "paths/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

struct PathCase {
  std::u16string input;
  std::u16string expected;
};

// A path starting with `\\?\` keeps its start, one starting with two other backslashes has them
// replaced by `\\?\UNC\`, and the rest get `\\?\` in front. A final colon also gains a backslash,
// so `C:` ends as `\\?\C:\`. Nothing is resolved: `..`, forward slashes and a trailing backslash
// stay as typed.
TEST(NormalizePathTest, GivesTheExtendedLengthForm) {
  const std::vector<PathCase> cases = {
      {u"\\\\?\\C:\\data", u"\\\\?\\C:\\data"},
      {u"\\\\?\\UNC\\srv\\share", u"\\\\?\\UNC\\srv\\share"},
      {u"\\\\srv\\share\\dir", u"\\\\?\\UNC\\srv\\share\\dir"},
      {u"\\\\.\\C:\\dir", u"\\\\?\\UNC\\.\\C:\\dir"},
      {u"C:\\data", u"\\\\?\\C:\\data"},
      {u"C:", u"\\\\?\\C:\\"},
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"C:data", u"\\\\?\\C:data"},
      {u"\\data", u"\\\\?\\\\data"},
      {u"data\\sub", u"\\\\?\\data\\sub"},
      {u"C:/data", u"\\\\?\\C:/data"},
      {u"C:\\data\\", u"\\\\?\\C:\\data\\"},
      {u"D:\\backup\\", u"\\\\?\\D:\\backup\\"},
      {u"C:\\a\\..\\b", u"\\\\?\\C:\\a\\..\\b"},
      {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {u"\\\\", u"\\\\?\\UNC\\"},
      {u"\\", u"\\\\?\\\\"},
      {u"\\x", u"\\\\?\\\\x"},
      // Only the last character is looked at.
      {u"a:b:", u"\\\\?\\a:b:\\"},
      // Prefixes are compared exactly, letter case and slashes included.
      {u"\\\\?\\unc\\srv", u"\\\\?\\unc\\srv"},
      {u"//?/C:/x", u"\\\\?\\//?/C:/x"},
      {u"\\\\?", u"\\\\?\\UNC\\?"},
      // An extended path ending with a colon still gets the drive's root.
      {u"\\\\?\\C:", u"\\\\?\\C:\\"},
      {u"C:\\r\u00E9sum\u00E9", u"\\\\?\\C:\\r\u00E9sum\u00E9"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE("input: " + ToConsoleText(c.input));
    EXPECT_EQ(NormalizePath(c.input), c.expected);
  }
}

TEST(NormalizePathTest, RejectsAnEmptyPath) { EXPECT_THROW(NormalizePath(u""), std::out_of_range); }

// The prefix rules match those of NormalizePath, but a final colon gains nothing and an empty path
// gives the bare prefix instead of an exception.
TEST(AddLongPathPrefixTest, DoesNotTreatAColonSpecially) {
  EXPECT_EQ(AddLongPathPrefix(u"C:"), u"\\\\?\\C:");
  EXPECT_EQ(AddLongPathPrefix(u""), u"\\\\?\\");
  EXPECT_EQ(AddLongPathPrefix(u"\\\\?\\UNC\\srv"), u"\\\\?\\UNC\\srv");
  EXPECT_EQ(AddLongPathPrefix(u"\\\\srv\\share"), u"\\\\?\\UNC\\srv\\share");
}

// Two leading backslashes mean a network path unless `?\` follows; then only `\\?\UNC\` with its
// closing backslash counts. `\\.\C:` is therefore true, in line with NormalizePath, which gives
// such a path the UNC prefix.
TEST(IsUncPathTest, TellsNetworkPaths) {
  struct UncCase {
    std::u16string path;
    bool network;
  };
  const std::vector<UncCase> cases = {
      {u"\\\\?\\UNC\\x", true}, {u"\\\\?\\C:\\x", false}, {u"\\\\x", true},       {u"\\x", false},
      {u"\\\\", true},          {u"\\\\?\\", false},      {u"\\\\?\\UNC", false}, {u"", false},
      {u"C:\\x", false},        {u"//srv/share", false},  {u"\\\\.\\C:", true},
  };
  for (const UncCase& c : cases) {
    SCOPED_TRACE("path: " + ToConsoleText(c.path));
    EXPECT_EQ(IsUncPath(c.path), c.network);
  }
}

TEST(JoinPathTest, PutsOneBackslashBetweenParentAndChild) {
  struct JoinCase {
    std::u16string parent;
    std::u16string child;
    std::u16string expected;
  };
  const std::vector<JoinCase> cases = {
      {u"\\\\?\\D:\\b", u"latest_x", u"\\\\?\\D:\\b\\latest_x"},
      // A parent ending with a backslash (a drive's root) gets no second one: an empty
      // component would make the extended-length path name nothing.
      {u"\\\\?\\D:\\b\\", u"logs", u"\\\\?\\D:\\b\\logs"},
      {u"\\\\?\\C:\\", u"history", u"\\\\?\\C:\\history"},
      {u"\\\\?\\C:\\a", u"b\\c", u"\\\\?\\C:\\a\\b\\c"},
      {u"\\\\?\\C:\\a", u"", u"\\\\?\\C:\\a\\"},
      {u"", u"x", u"\\x"},
      // The forward slash is an ordinary character.
      {u"C:/a/", u"b", u"C:/a/\\b"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE("parent: " + ToConsoleText(c.parent) + " child: " + ToConsoleText(c.child));
    EXPECT_EQ(JoinPath(c.parent, c.child), c.expected);
  }
}

struct Utf8Case {
  std::u16string wide;
  std::string narrow;
};

TEST(Utf8Test, ConvertsBothWays) {
  // The characters sit on the edges of each encoded length: U+07FF is the last of two bytes,
  // U+0800 the first of three, U+FFFF the last of three, and D800 DC00 is U+10000, the first of
  // four. The row with a NUL is built by count because a literal would end there.
  const std::vector<Utf8Case> cases = {
      {u"", ""},
      {u"plain ascii", "plain ascii"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {u"\xD800\xDC00", "\xF0\x90\x80\x80"},
      // A byte-order mark is an ordinary character.
      {u"\uFEFF"
       u"a",
       "\xEF\xBB\xBF"
       "a"},
      {std::u16string(1, u'\0') + u"x", std::string(1, '\0') + "x"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE("utf8 bytes: " + std::to_string(c.narrow.size()));
    EXPECT_EQ(ToUtf8(c.wide), c.narrow);
    EXPECT_EQ(FromUtf8(c.narrow), c.wide);
  }
}

// Checks the message as well as the type. Another kind of exception is not caught here, so it
// leaves the helper and GoogleTest reports the test as failed.
void ExpectBadConversion(const std::function<void()>& convert) {
  try {
    convert();
    ADD_FAILURE() << "no error raised";
  } catch (const std::range_error& error) {
    EXPECT_STREQ(error.what(), "bad conversion");
  }
}

TEST(Utf8Test, ToUtf8RejectsLoneSurrogates) {
  // A valid pair later in the text does not excuse a lone unit before it, as in D83D D83D DE00.
  // The literals are split before `a` because it is a hex digit and would join the escape.
  const std::vector<std::u16string> cases = {
      u"\xD800",
      u"a\xD83D",
      u"\xD83D"
      u"a",
      u"\xDE00",
      u"a\xDE00\xD83D",
      u"\xD83D\xD83D\xDE00",
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE("units: " + std::to_string(text.size()));
    ExpectBadConversion([&] { ToUtf8(text); });
  }
}

TEST(Utf8Test, FromUtf8RejectsMalformedInput) {
  // Decoded without range checks, C0 AF would give 0x2F, ED A0 80 would give the surrogate D800,
  // and F4 90 80 80 would give 0x110000, one past the last character.
  const std::vector<std::string> cases = {
      "a\xC3",         // cut off at the end
      "\xE6\x97",      // cut off at the end
      "\xF0\x9F\x98",  // cut off at the end
      "\xC3"
      "a",     // missing continuation byte
      "\x80",  // continuation byte where a character begins
      "a\xBF"
      "b",                 // continuation byte where a character begins
      "\xC0\xAF",          // overlong '/'
      "\xC1\xBF",          // overlong
      "\xE0\x80\xAF",      // overlong '/'
      "\xF0\x80\x80\xAF",  // overlong '/'
      "\xED\xA0\x80",      // an encoded surrogate
      "\xED\xBF\xBF",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xFF",
  };
  for (const std::string& bytes : cases) {
    std::string shown;
    // Unsigned, because where char is signed the byte 0xC3 would be shown as -61 instead of 195.
    for (unsigned char byte : bytes) shown += std::to_string(byte) + " ";
    SCOPED_TRACE("bytes: " + shown);
    ExpectBadConversion([&] { FromUtf8(bytes); });
  }
}

TEST(ToConsoleTextTest, Windows1252GivesOneBytePerUnit) {
  const std::u16string path = u"C:\\r\u00E9sum\u00E9\\\u65E5\\\u20AC\\\xD83D\xDE00";
  const std::string expected = "C:\\r\xE9sum\xE9\\?\\\x80\\??";
  EXPECT_EQ(ToConsoleText(path, ConsoleEncoding::Windows1252), expected);
  EXPECT_EQ(ToConsoleText(path, ConsoleEncoding::Windows1252).size(), path.size());
  EXPECT_EQ(ToConsoleText(u"", ConsoleEncoding::Windows1252), "");
  EXPECT_EQ(ToConsoleText(u"\xD800", ConsoleEncoding::Windows1252), "?");
}

TEST(ToConsoleTextTest, Utf8LosesNothingButWhatIsNoText) {
  struct Case {
    std::u16string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {u"r\u00E9sum\u00E9", "r\xC3\xA9sum\xC3\xA9"},
      {u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
      // Not turned into "Omega" as Windows-1252's best fit does.
      {u"\u03A9mega", "\xCE\xA9mega"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      // Lone surrogates, such as the bytes of a Linux name that are not UTF-8 (U+DC80 + byte).
      {u"a\xDCE9" u"b\xD800", "a?b?"},
      {u"\xDE00\xD83D", "??"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ToConsoleText(c.text, ConsoleEncoding::Utf8), c.shown);
  }
}

// A line feed in a name would split a log line, a carriage return or an escape garble it.
TEST(ToConsoleTextTest, ControlCharactersAreQuestionMarksInEveryEncoding) {
  const std::u16string text = u"a\nb\rc\td\x1B[0me\x7F\x85\x9F" u"f\x01";
  for (const ConsoleEncoding encoding : {ConsoleEncoding::Windows1252, ConsoleEncoding::Utf8}) {
    EXPECT_EQ(ToConsoleText(text, encoding), "a?b?c?d?[0me???f?");
  }
  EXPECT_EQ(ToConsoleText(std::u16string(1, u'\0'), ConsoleEncoding::Utf8), "?");
}

TEST(AsciiToUtf16Test, WidensEachByte) {
  EXPECT_EQ(AsciiToUtf16("latest_2019-03-07T142305+0100"), u"latest_2019-03-07T142305+0100");
  EXPECT_EQ(AsciiToUtf16(""), u"");
}

}  // namespace
}  // namespace tessaleaf
