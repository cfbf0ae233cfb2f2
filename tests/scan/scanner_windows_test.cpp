// Scanning a drive root, the one folder whose path already ends with a backslash (\\?\T:\):
// every path the scan builds on it must still hold no empty component, which Windows rejects,
// or the root would look empty and a run would empty the mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scan/scanner.h"
#include "support/forwarding_platform.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"
#include "support/windows_host.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::EntriesOf;
using testing::LinkMaker;
using testing::MakeFolderLink;
using testing::MappedDrive;
using testing::RemoveLinkMadeByWine;
using testing::TempFolder;
using Lines = std::vector<std::string>;

// Every path the scan hands to the platform, in the order it does.
class PathRecordingPlatform : public ForwardingPlatform {
 public:
  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override {
    paths.push_back(path);
    return ForwardingPlatform::attributesOf(path);
  }
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    paths.push_back(folder);
    listed.push_back(folder);
    return ForwardingPlatform::listFolder(folder, onEntry);
  }
  std::optional<FolderIdentity> folderIdentity(const std::u16string& path) override {
    paths.push_back(path);
    return ForwardingPlatform::folderIdentity(path);
  }

  std::vector<std::u16string> paths;
  std::vector<std::u16string> listed;
};

// Past the `\\?\` prefix, two backslashes in a row mark an empty component.
bool HoldsEmptyComponent(const std::u16string& path) {
  return path.find(u"\\\\", 4) != std::u16string::npos;
}

class ScannerDriveRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddFile(folder_, u"a.txt", "alpha");
    AddFile(folder_, u"sub\\b.txt", "bravo!");
    AddFile(folder_, u"sub\\deeper\\c.txt", "c");
    AddFolder(folder_, u"empty");
  }

  DirectorySnapshot scanAsRecorded(const std::u16string& root) {
    ScopedPlatform scoped(recording_);
    return ScanDirectory(root, std::make_shared<DirectoryIndex>(), BuildFilterSet({}));
  }

  void expectNoEmptyComponent() {
    for (const std::u16string& path : recording_.paths) {
      EXPECT_FALSE(HoldsEmptyComponent(path)) << ToUtf8(path);
    }
  }

  TempFolder temp_;
  std::u16string folder_ = temp_.path(u"drive");
  PathRecordingPlatform recording_;
};

TEST_F(ScannerDriveRootTest, ListsTheWholeTreeBelowTheRoot) {
  MappedDrive drive(folder_);
  if (!drive.mapped()) GTEST_SKIP() << "no free drive letter could be mapped to a folder";
  const std::u16string root = drive.root();
  ASSERT_EQ(root.back(), u'\\');

  const DirectorySnapshot snapshot = scanAsRecorded(root);

  EXPECT_EQ(snapshot.rootPath, root);
  EXPECT_EQ(snapshot.folders.at(kRootFolderId).directory.name(), u"");
  EXPECT_EQ(snapshot.relativePathOfFolder(kRootFolderId), u"\\");
  EXPECT_TRUE(snapshot.scanErrors.empty());
  EXPECT_EQ(EntriesOf(snapshot), (Lines{"\\a.txt", "\\empty\\", "\\sub\\", "\\sub\\b.txt",
                                        "\\sub\\deeper\\", "\\sub\\deeper\\c.txt"}));
  const EntryList files = snapshot.folders.at(kRootFolderId).directory.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].size, 5u);
  EXPECT_EQ(files[0].lastWriteTime, testing::kTestFileTime);

  std::vector<std::u16string> listed = recording_.listed;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::u16string>{root, root + u"empty", root + u"sub",
                                                 root + u"sub\\deeper"}));
  expectNoEmptyComponent();
}

// A link back to the root is told apart by the identity of the root itself, read through its
// own path, and left out.
TEST_F(ScannerDriveRootTest, LeavesOutALinkBackToTheRoot) {
  const LinkMaker maker = MakeFolderLink(folder_, JoinPath(folder_, u"loop"));
  if (maker == LinkMaker::None) GTEST_SKIP() << "no folder link can be made here";
  struct LinkRemoval {
    ~LinkRemoval() {
      if (maker == LinkMaker::Wine) RemoveLinkMadeByWine(link);
    }
    LinkMaker maker;
    std::u16string link;
  } removal{maker, JoinPath(folder_, u"loop")};
  MappedDrive drive(folder_);
  if (!drive.mapped()) GTEST_SKIP() << "no free drive letter could be mapped to a folder";

  const DirectorySnapshot snapshot = scanAsRecorded(drive.root());

  EXPECT_TRUE(snapshot.scanErrors.empty());
  EXPECT_EQ(EntriesOf(snapshot), (Lines{"\\a.txt", "\\empty\\", "\\sub\\", "\\sub\\b.txt",
                                        "\\sub\\deeper\\", "\\sub\\deeper\\c.txt"}));
  EXPECT_NE(std::find(recording_.paths.begin(), recording_.paths.end(), drive.root() + u"loop"),
            recording_.paths.end())
      << "the link was never looked at";
  expectNoEmptyComponent();
}

}  // namespace
}  // namespace tessaleaf
