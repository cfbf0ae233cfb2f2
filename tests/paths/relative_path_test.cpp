/*
 * Runs AppendRelativePath over pairs of a root and a relative path and compares the text it
 * returns, with drive, UNC and empty roots.
 */
#include <gtest/gtest.h>

#include <string>

#include "paths/text.h"

namespace tessaleaf {
namespace {

struct AppendCase {
  std::u16string root;
  // Either empty or starting with its own backslash, so it brings the separator itself; an empty
  // one returns the root with no backslash added.
  std::u16string relative;
  std::u16string expected;
};

TEST(AppendRelativePathTest, NeverMakesAnEmptyComponent) {
  const AppendCase cases[] = {
      {u"\\\\?\\D:\\Backup\\latest_x", u"\\docs\\a.txt",
       u"\\\\?\\D:\\Backup\\latest_x\\docs\\a.txt"},
      // A drive root given as the destination: one backslash, not two.
      {u"\\\\?\\C:\\", u"\\a.txt", u"\\\\?\\C:\\a.txt"},
      {u"\\\\?\\UNC\\server\\share\\", u"\\dir\\b", u"\\\\?\\UNC\\server\\share\\dir\\b"},
      {u"\\\\?\\UNC\\server\\share", u"\\dir", u"\\\\?\\UNC\\server\\share\\dir"},
      {u"\\\\?\\C:\\data", u"", u"\\\\?\\C:\\data"},
      {u"", u"\\a", u"\\a"},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.root) + " + " + ToUtf8(c.relative));
    EXPECT_EQ(AppendRelativePath(c.root, c.relative), c.expected);
  }
}

}  // namespace
}  // namespace tessaleaf
