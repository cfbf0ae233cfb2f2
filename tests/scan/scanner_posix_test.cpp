// Folder links on a real POSIX file system: a link that leads back up the tree must not make
// the scan endless, and every other link is followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scan/scanner.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::TempFolder;
using Lines = std::vector<std::string>;

std::filesystem::path NativeOf(const std::u16string& path) {
  std::string native = ToUtf8(path.substr(4));  // past the `\\?\` prefix
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

void AddFolderLink(const std::u16string& root, const std::u16string& link,
                   const std::u16string& target) {
  std::filesystem::create_directory_symlink(NativeOf(JoinPath(root, target)),
                                            NativeOf(JoinPath(root, link)));
}

Lines FoldersOf(const DirectorySnapshot& snapshot) {
  Lines folders;
  for (const FolderRecord& record : snapshot.folders) {
    folders.push_back(ToUtf8(snapshot.relativePathOfFolder(record.id)));
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Each skipped entry as its path and a word for the reason, in scan order.
Lines SkippedOf(const DirectorySnapshot& snapshot) {
  Lines skipped;
  for (const SkippedEntry& entry : snapshot.skipped) {
    const char* reason = entry.reason == SkipReason::LinkLoop        ? "loop"
                         : entry.reason == SkipReason::LinkIntoStore ? "store"
                                                                     : "other";
    skipped.push_back(ToUtf8(snapshot.relativePathOf(entry.name, entry.folder)) + " " + reason);
  }
  return skipped;
}

TEST(ScannerLinkTest, LinksBackUpTheTreeAreLeftOutAndOtherLinksFollowed) {
  TempFolder temp;
  const std::u16string root = temp.path(u"src");
  AddFile(root, u"a\\b\\f.txt");
  AddFile(root, u"c\\g.txt");
  AddFolderLink(root, u"a\\toRoot", u"");
  AddFolderLink(root, u"a\\b\\toA", u"a");
  AddFolderLink(root, u"a\\self", u"a");
  AddFolderLink(root, u"a\\toC", u"c");
  AddFolderLink(root, u"c\\toA", u"a");

  const DirectorySnapshot snapshot =
      ScanDirectory(root, std::make_shared<DirectoryIndex>(), BuildFilterSet({}));
  // \c\toA leads to a, which is not above \c: it is followed, and inside it the link to c
  // now leads back up.
  EXPECT_EQ(FoldersOf(snapshot),
            (Lines{"\\", "\\a", "\\a\\b", "\\a\\toC", "\\c", "\\c\\toA", "\\c\\toA\\b"}));
  const EntryList aFolders = snapshot.folders.at(1).directory.folders();
  ASSERT_EQ(aFolders.size(), 2u);
  EXPECT_EQ(aFolders[0].name, u"b");
  EXPECT_EQ(aFolders[1].name, u"toC");
  EXPECT_NE(aFolders[1].attributes & kAttributeReparsePoint, 0u);
  EXPECT_EQ(SkippedOf(snapshot),
            (Lines{"\\a\\self loop", "\\a\\toRoot loop", "\\a\\b\\toA loop", "\\a\\toC\\toA loop",
                   "\\c\\toA\\self loop", "\\c\\toA\\toC loop", "\\c\\toA\\toRoot loop",
                   "\\c\\toA\\b\\toA loop"}));
}

// A link to a folder above the root leads back into the tree through a path the scan has not
// walked: without knowing the folders above the root, it would scan everything around the
// tree (a link to / the whole machine).
TEST(ScannerLinkTest, LinksToFoldersAboveTheRootAreLoops) {
  TempFolder temp;
  const std::u16string root = temp.path(u"outer\\src");
  AddFile(root, u"a.txt");
  AddFile(temp.path(u"outer"), u"beside.txt");
  std::filesystem::create_directory_symlink(NativeOf(temp.path(u"outer")),
                                            NativeOf(JoinPath(root, u"toOuter")));
  std::filesystem::create_directory_symlink("/", NativeOf(JoinPath(root, u"toTop")));

  const DirectorySnapshot snapshot =
      ScanDirectory(root, std::make_shared<DirectoryIndex>(), BuildFilterSet({}));
  EXPECT_EQ(FoldersOf(snapshot), (Lines{"\\"}));
  EXPECT_EQ(SkippedOf(snapshot), (Lines{"\\toOuter loop", "\\toTop loop"}));
}

TEST(ScannerLinkTest, ALinkIntoAFolderKeptOutByIdentityIsNotEntered) {
  TempFolder temp;
  const std::u16string root = temp.path(u"src");
  AddFile(root, u"a.txt");
  AddFile(temp.path(u"store"), u"latest\\copy.txt");
  std::filesystem::create_directory_symlink(NativeOf(temp.path(u"store")),
                                            NativeOf(JoinPath(root, u"toStore")));

  FilterSet filters = BuildFilterSet({});
  filters.foldersNotEntered.push_back(*CurrentPlatform().folderIdentity(temp.path(u"store")));
  const DirectorySnapshot snapshot =
      ScanDirectory(root, std::make_shared<DirectoryIndex>(), filters);
  EXPECT_EQ(FoldersOf(snapshot), (Lines{"\\"}));
  EXPECT_EQ(SkippedOf(snapshot), (Lines{"\\toStore store"}));

  const DirectorySnapshot unfiltered =
      ScanDirectory(root, std::make_shared<DirectoryIndex>(), BuildFilterSet({}));
  EXPECT_EQ(FoldersOf(unfiltered), (Lines{"\\", "\\toStore", "\\toStore\\latest"}));
}

}  // namespace
}  // namespace tessaleaf
