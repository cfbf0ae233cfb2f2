#include "restore/log_name_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaleaf {
namespace {

// Both forms on every platform: a store may hold logs written on Windows, by older Linux
// builds (Windows-1252) and by newer ones (UTF-8).
TEST(LogNameMatchTest, MatchesTheConsoleFormAndTheUtf8Form) {
  struct Case {
    std::u16string real;
    std::string logged;
    bool matches;
  };
  const std::vector<Case> cases = {
      {u"a.txt", "a.txt", true},
      {u"a.txt", "A.txt", false},                       // letter case counts
      {u"\u00e9t\u00e9.txt", "\xe9t\xe9.txt", true},    // Windows-1252 letters
      {u"\u00e9t\u00e9.txt", "\xc3\xa9t\xc3\xa9.txt", true},  // the same name in UTF-8
      {u"\u6587\u4ef6.txt", "??.txt", true},            // no place in Windows-1252
      {u"\u6587\u4ef6.txt", "?.txt", false},            // one "?" per UTF-16 unit
      {u"\U0001F600.dat", "??.dat", true},              // a surrogate pair is two units
      {u"?.txt", "?.txt", true},                        // a real question mark
      {u"\u6587\u4ef6.txt", "\xe6\x96\x87\xe4\xbb\xb6.txt", true},
      {u"\u0100.txt", "A.txt", true},                  // best fit in Windows-1252
      {u"\u0100.txt", "\xc4\x80.txt", true},            // and the UTF-8 form
      {u"\u6587\u0007.txt", "\xe6\x96\x87?.txt", true},   // UTF-8, control character as "?"
      {u"\u6587\u0007.txt", "\xe6\x96\x87\x07.txt", false},  // no log writes it raw
      {u"a\u0085b", "a?b", true},                      // a C1 control character too
      {std::u16string(u"\xd800x", 2), "?x", true},      // a lone surrogate is no text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoggedNameMatches(c.real, c.logged), c.matches) << c.logged;
  }
}

}  // namespace
}  // namespace tessaleaf
