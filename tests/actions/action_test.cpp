#include "actions/action.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/console_text.h"
#include "platform/platform.h"
#include "paths/text.h"

namespace tessaleaf {
namespace {

Action Listed(ActionKind kind, std::u16string relativePath) {
  Action action;
  action.kind = kind;
  action.relativePath = std::move(relativePath);
  return action;
}

struct PrintCase {
  Action action;
  std::string windowsLine;  // the console text of Windows: Windows-1252
  std::string linuxLine;    // the console text of Linux: UTF-8
};

TEST(ActionPrintTest, WritesTheKindWordAndTheRelativePathAsConsoleText) {
  const PrintCase cases[] = {
      {Listed(ActionKind::Delete, u"\\old\\notes.txt"), "DELETE \\old\\notes.txt\n",
       "DELETE \\old\\notes.txt\n"},
      {Listed(ActionKind::Replace, u"\\docs\\a.txt"), "REPLACE \\docs\\a.txt\n",
       "REPLACE \\docs\\a.txt\n"},
      {Listed(ActionKind::Add, u"\\photos"), "ADD \\photos\n", "ADD \\photos\n"},
      // Windows-1252 has é (0xE9) and € (0x80), but nothing near 日本; one "?" per UTF-16 unit.
      // UTF-8 has them all.
      {Listed(ActionKind::Add, u"\\caf\u00e9\\\u20ac\\\u65e5\u672c"), "ADD \\caf\xe9\\\x80\\??\n",
       "ADD \\caf\xC3\xA9\\\xE2\x82\xAC\\\xE6\x97\xA5\xE6\x9C\xAC\n"},
      {Listed(ActionKind::Add, u"\\\U0001F600.txt"), "ADD \\??.txt\n",
       "ADD \\\xF0\x9F\x98\x80.txt\n"},
      // A line feed in a name must not split the listing line.
      {Listed(ActionKind::Add, u"\\a\nb\tc"), "ADD \\a?b?c\n", "ADD \\a?b?c\n"},
  };
  const bool windows = NativeConsoleEncoding() == ConsoleEncoding::Windows1252;
  for (const PrintCase& c : cases) {
    const std::string& line = windows ? c.windowsLine : c.linuxLine;
    SCOPED_TRACE(line);
    std::ostringstream stream;
    c.action.print(stream);
    EXPECT_EQ(stream.str(), line);
  }
}

TEST(SortForExecutionTest, DeletionsThenReplacementsThenAdditions) {
  std::vector<Action> actions = {
      Listed(ActionKind::Add, u"\\a1"),     Listed(ActionKind::Delete, u"\\d1"),
      Listed(ActionKind::Add, u"\\a2"),     Listed(ActionKind::Replace, u"\\r1"),
      Listed(ActionKind::Delete, u"\\d2"),  Listed(ActionKind::Add, u"\\a3"),
      Listed(ActionKind::Replace, u"\\r2"),
  };
  SortForExecution(actions);

  std::ostringstream listing;
  for (const Action& action : actions) action.print(listing);
  EXPECT_EQ(listing.str(),
            "DELETE \\d1\nDELETE \\d2\nREPLACE \\r1\nREPLACE \\r2\nADD \\a1\nADD \\a2\nADD \\a3\n");
}

}  // namespace
}  // namespace tessaleaf
