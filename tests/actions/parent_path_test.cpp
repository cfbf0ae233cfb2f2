#include "actions/parent_path.h"

#include <gtest/gtest.h>

#include <string>

#include "paths/text.h"

namespace tessaleaf {
namespace {

struct ParentCase {
  std::u16string path;
  std::u16string parent;
};

TEST(ParentPathTest, DropsTheLastComponentButNeverTheRoot) {
  const ParentCase cases[] = {
      {u"\\\\?\\D:\\Backup\\latest_x\\docs\\a.txt", u"\\\\?\\D:\\Backup\\latest_x\\docs"},
      // Entries right below a drive root keep the root backslash: \\?\C: alone is not the root.
      {u"\\\\?\\C:\\a.txt", u"\\\\?\\C:\\"},
      {u"\\\\?\\C:\\", u"\\\\?\\C:\\"},
      // Backslashes before the last component go with it.
      {u"\\\\?\\C:\\dir\\\\a.txt", u"\\\\?\\C:\\dir"},
      {u"\\\\?\\UNC\\server\\share\\dir\\a.txt", u"\\\\?\\UNC\\server\\share\\dir"},
      {u"\\\\?\\UNC\\server\\share\\a.txt", u"\\\\?\\UNC\\server\\share\\"},
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\server\\share\\a.txt", u"\\\\server\\share\\"},
      {u"C:\\dir\\a.txt", u"C:\\dir"},
      {u"C:\\a.txt", u"C:\\"},
      // The POSIX form of an absolute path: the prefix, then the root backslash.
      {u"\\\\?\\\\tmp\\a.txt", u"\\\\?\\\\tmp"},
      {u"\\\\?\\\\a.txt", u"\\\\?\\\\"},
      {u"\\tmp\\a.txt", u"\\tmp"},
  };
  for (const ParentCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(ParentPath(c.path), c.parent);
  }
}

}  // namespace
}  // namespace tessaleaf
