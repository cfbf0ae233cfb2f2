#include "actions/scanned_folder_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "actions/action.h"
#include "filter/filter_set.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "scan/differences.h"
#include "scan/scanner.h"
#include "support/console_capture.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ConsoleCapturePlatform;
using testing::TempFolder;
using testing::WriteTestFile;

using Report = std::pair<std::int64_t, std::int64_t>;  // files, bytes

// The file copies of folders ending with "refused" cannot be made, nor can a file named
// locked.txt be copied.
class RefusingPlatform : public ConsoleCapturePlatform {
 public:
  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew,
                      CopySink* sink = nullptr) override {
    if (target.ends_with(u"locked.txt")) {
      throw FileSystemError("copy_file", source, target, "Access is denied.");
    }
    ConsoleCapturePlatform::copySingleFile(source, target, write, sink);
  }
  void createFolderLike(const std::u16string& path, const std::u16string& model) override {
    if (path.ends_with(u"refused")) throw FileSystemError("create_directory", path, "Access is denied.");
    ConsoleCapturePlatform::createFolderLike(path, model);
  }
};

class ScannedFolderCopyTest : public ::testing::Test {
 protected:
  // The mirror action adding src\new to an empty mirror, from a scan of src.
  Action addNewFolder() {
    NativePlatform().createFolder(temp.path(u"mirror"));
    index = std::make_shared<DirectoryIndex>();
    source = ScanDirectory(temp.path(u"src"), index, BuildFilterSet({}));
    mirror = ScanDirectory(temp.path(u"mirror"), index, BuildFilterSet({}));
    roots = ActionRoots{source.rootPath, mirror.rootPath};
    return MakeMirrorAction(Difference{u"new", kRootFolderId, 1, DifferenceKind::SourceOnly, 0},
                            source, mirror, roots);
  }
  // Keeps each folder's report of its files.
  struct Recorder : ActionCopySink {
    explicit Recorder(std::vector<Report>& reports) : reports(reports) {}
    void copiedFolderFiles(std::int64_t files, std::int64_t bytes) override {
      reports.emplace_back(files, bytes);
    }
    std::vector<Report>& reports;
  };

  TempFolder temp;
  RefusingPlatform platform;
  ScopedPlatform scoped{platform};
  Logger logger;
  std::shared_ptr<DirectoryIndex> index;
  DirectorySnapshot source;
  DirectorySnapshot mirror;
  ActionRoots roots;
  std::vector<Report> reports;
  Recorder recorder{reports};
};

// A long first copy of one folder moves the counts folder by folder, in the order it copies,
// and the reports add up to the whole tree; folders without files report nothing.
TEST_F(ScannedFolderCopyTest, EachFolderReportsItsFilesOnceTheyAreCopied) {
  WriteTestFile(temp.path(u"src\\new\\top.txt"), "12345");
  WriteTestFile(temp.path(u"src\\new\\a\\one.txt"), "1");
  WriteTestFile(temp.path(u"src\\new\\a\\two.txt"), "22");
  WriteTestFile(temp.path(u"src\\new\\b\\deep\\three.txt"), "333");
  NativePlatform().createFolder(temp.path(u"src\\new\\empty"));
  const Action add = addNewFolder();
  ASSERT_NE(add.tree, nullptr);

  EXPECT_EQ(CopyScannedFolder(*add.tree, add.folder,
                              FolderCopyPaths{add.source(), add.target(), add.relativePath}, logger,
                              &recorder),
            ExecutionOutcome::Done);

  EXPECT_EQ(reports, (std::vector<Report>{{1, 5}, {2, 3}, {1, 3}}));
  EXPECT_EQ(testing::ReadTestFile(temp.path(u"mirror\\new\\b\\deep\\three.txt")), "333");
}

// A file that fails is done with and counted; a folder that cannot be created is not
// reported, nor what lies below it: its action's end counts what was not reported.
TEST_F(ScannedFolderCopyTest, AFailedFileIsCountedAndAFolderNotCreatedIsNotReported) {
  WriteTestFile(temp.path(u"src\\new\\a.txt"), "a");
  WriteTestFile(temp.path(u"src\\new\\locked.txt"), "lll");
  WriteTestFile(temp.path(u"src\\new\\refused\\r.txt"), "rrrr");
  WriteTestFile(temp.path(u"src\\new\\refused\\below\\s.txt"), "s");
  WriteTestFile(temp.path(u"src\\new\\sub\\b.txt"), "bb");

  EXPECT_EQ(addNewFolder().execute(logger, &recorder), ExecutionOutcome::CopyFailed);

  EXPECT_EQ(reports, (std::vector<Report>{{2, 4}, {1, 2}}));
}

}  // namespace
}  // namespace tessaleaf
