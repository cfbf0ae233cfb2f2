/*
 * Checks how folders registered in a snapshot get their ids, how parents and children are linked,
 * and how relative paths are rebuilt from those links. Each test registers the root first, because
 * a later folder must name a parent id that exists.
 */
#include "scan/snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tessaleaf {
namespace {

class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() {
    snapshot_.rootPath = u"\\\\?\\C:\\data";
    // Starts empty, so the ids expected below the root begin at 1.
    snapshot_.index = std::make_shared<DirectoryIndex>();
  }
  DirectorySnapshot snapshot_;
};

TEST_F(SnapshotTest, TheFirstFolderIsTheRootAndItsOwnParent) {
  const FolderRecord& root = RegisterFolder(snapshot_, u"data", {}, 0);
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.parent, 0);
  // The root is listed among its own children, so a walk down the tree has to step over id 0 or it
  // never ends.
  EXPECT_EQ(root.children, std::vector<std::int64_t>{0});
  EXPECT_EQ(snapshot_.index->size(), 0u);  // the root is not in the index
}

TEST_F(SnapshotTest, OtherFoldersTakeIdsFromTheIndexAndJoinTheirParentsChildren) {
  RegisterFolder(snapshot_, u"data", {}, 0);
  const std::int64_t docs = RegisterFolder(snapshot_, u"docs", {}, 0).id;
  const std::int64_t year = RegisterFolder(snapshot_, u"2020", {}, docs).id;
  // A folder named like the root, inside the root, is a folder like any other.
  const std::int64_t data = RegisterFolder(snapshot_, u"data", {}, 0).id;
  EXPECT_EQ(docs, 1);
  EXPECT_EQ(year, 2);
  EXPECT_EQ(data, 3);
  // Id 2 is absent because 2020 hangs under docs; the leading 0 is the root itself.
  EXPECT_EQ(snapshot_.folders.at(0).children, (std::vector<std::int64_t>{0, 1, 3}));
  EXPECT_EQ(snapshot_.folders.at(docs).children, std::vector<std::int64_t>{2});
  EXPECT_EQ(snapshot_.folders.at(year).parent, docs);

  EXPECT_EQ(snapshot_.relativePathOf(u"a.txt", 0), u"\\a.txt");
  EXPECT_EQ(snapshot_.relativePathOf(u"a.txt", year), u"\\docs\\2020\\a.txt");
  EXPECT_EQ(snapshot_.relativePathOf(u"x", data), u"\\data\\x");
  EXPECT_EQ(snapshot_.relativePathOfFolder(year), u"\\docs\\2020");
  EXPECT_EQ(snapshot_.relativePathOfFolder(0), u"\\");
}

TEST_F(SnapshotTest, UnknownIdsAreOutOfRange) {
  RegisterFolder(snapshot_, u"data", {}, 0);
  EXPECT_THROW(snapshot_.relativePathOf(u"a", 5), std::out_of_range);
  EXPECT_THROW(RegisterFolder(snapshot_, u"x", {}, 5), std::out_of_range);
}

}  // namespace
}  // namespace tessaleaf
