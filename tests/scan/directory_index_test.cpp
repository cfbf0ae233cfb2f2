/*
 * Checks that a folder's id depends on its name and its parent's id together, starts at 1, and
 * stays the same when the pair is asked for again.
 */
#include "scan/directory_index.h"

#include <gtest/gtest.h>

namespace tessaleaf {
namespace {

TEST(DirectoryIndexTest, HandsOutIdsInOrderOfFirstSightAndReusesThem) {
  DirectoryIndex index;
  EXPECT_EQ(index.lastId(), 0);
  EXPECT_EQ(index.idOf(u"a", 0), 1);
  EXPECT_EQ(index.idOf(u"b", 0), 2);
  EXPECT_EQ(index.idOf(u"a", 1), 3);  // same name, other parent
  EXPECT_EQ(index.idOf(u"A", 0), 4);  // letter case counts
  EXPECT_EQ(index.idOf(u"a", 0), 1);
  EXPECT_EQ(index.idOf(u"a", 1), 3);
  EXPECT_EQ(index.lastId(), 4);
  EXPECT_EQ(index.size(), 4u);
}

}  // namespace
}  // namespace tessaleaf
