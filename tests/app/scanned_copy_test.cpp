/*
 * Checks that copying a scanned folder carries on past a file that cannot be copied. The test
 * builds a small source tree on disk, scans it, looks up the folder's id in the snapshot and
 * copies from that id under a platform that refuses one file. The outcome, the console text and
 * the files in the mirror are then compared.
 */
#include "app/scanned_copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "filter/filter_set.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "scan/directory_index.h"
#include "scan/scanner.h"
#include "support/console_capture.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::ConsoleCapturePlatform;
using testing::TempFolder;

// Copies of one file fail, as a file locked by another program does.
class LockedFilePlatform : public ConsoleCapturePlatform {
 public:
  void copyRecursive(const std::u16string& source, const std::u16string& target) override {
    // The source is a full path, so the suffix picks out the file wherever the temporary folder
    // lies; other copies really happen.
    if (source.ends_with(u"locked.txt")) {
      throw FileSystemError("copy", source, target, "The process cannot access the file.");
    }
    ConsoleCapturePlatform::copyRecursive(source, target);
  }
};

// Gives only the folder's direct children; the set makes the listing order irrelevant.
std::set<std::string> NamesIn(const std::u16string& folder) {
  std::set<std::string> names;
  NativePlatform().listFolder(folder,
                              [&names](EntryInfo&& entry) { names.insert(ToUtf8(entry.name)); });
  return names;
}

TEST(CopyScannedFolderTest, AFailedFileIsReportedAndTheRestIsStillCopied) {
  TempFolder temp;
  AddFile(temp.path(), u"src\\new\\a.txt", "a");
  AddFile(temp.path(), u"src\\new\\locked.txt", "l");
  AddFile(temp.path(), u"src\\new\\sub\\b.txt", "b");
  AddFolder(temp.path(), u"mirror");
  const DirectorySnapshot source =
      ScanDirectory(temp.path(u"src"), std::make_shared<DirectoryIndex>(), BuildFilterSet({}));
  const std::optional<std::int64_t> folder = ScannedChildFolder(source, kRootFolderId, u"new");
  ASSERT_TRUE(folder.has_value());
  // The file a.txt lies inside new, not directly under the root, so the lookup finds nothing.
  EXPECT_FALSE(ScannedChildFolder(source, kRootFolderId, u"a.txt").has_value());

  // Declared before the logger, so the platform outlives it.
  LockedFilePlatform platform;
  ScopedPlatform scoped(platform);
  Logger logger;
  EXPECT_EQ(CopyScannedFolder(source, *folder, temp.path(u"mirror\\new"), logger),
            ExecutionOutcome::CopyFailed);
  // Wait before reading the console, or the error line might not be there yet.
  logger.waitUntilWritten();
  EXPECT_EQ(platform.console(), "   COPY ERROR : The process cannot access the file.\n");
  EXPECT_EQ(NamesIn(temp.path(u"mirror\\new")), (std::set<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(testing::ReadTestFile(temp.path(u"mirror\\new\\sub\\b.txt")), "b");
}

}  // namespace
}  // namespace tessaleaf
