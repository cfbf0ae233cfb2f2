#include "log/log_file.h"

#include <gtest/gtest.h>

#include <string>

#include "log/log_name.h"
#include "log/logger.h"
#include "paths/text.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ReadTestFile;
using testing::TempFolder;

// A platform whose temporary folder is whatever the test says, and whose file removal can be
// made to fail as it does when another process holds the file open.
class LogFolderPlatform : public ForwardingPlatform {
 public:
  std::u16string folder;
  bool refuseRemoval = false;
  std::optional<FileSystemError> folderError;

  std::u16string temporaryLogFolder(std::u16string_view name) override {
    if (folderError) throw *folderError;
    EXPECT_EQ(name, u"Tessaleaf");
    return folder;
  }
  void removeFile(const std::u16string& path) override {
    if (refuseRemoval) throw FileSystemError("remove", path, "The file is in use.");
    real().removeFile(path);
  }
};

class LogFileTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  LogFolderPlatform platform_;
  ScopedPlatform scoped_{platform_};
};

TEST_F(LogFileTest, CreatesTheFileInTheFolderAndRemovesItAtTheEnd) {
  platform_.folder = temp_.path();
  const std::string name = NewLogFileName();
  std::u16string path;
  {
    LogFile file(name);
    path = file.filePath();
    EXPECT_EQ(path, temp_.path() + u"\\" + AsciiToUtf16(name));
    file.write("a");
    file.write("b\n");
    // Flushed after every write: the file on disk already holds everything.
    EXPECT_EQ(ReadTestFile(path).substr(0, 2), "ab");
  }
  EXPECT_FALSE(NativePlatform().exists(path));
}

TEST_F(LogFileTest, AFolderEndingWithASeparatorGetsNoSecondOne) {
  platform_.folder = temp_.path() + u"\\";
  LogFile file("log_x.txt");
  EXPECT_EQ(file.filePath(), temp_.path() + u"\\log_x.txt");
  EXPECT_TRUE(NativePlatform().exists(file.filePath()));
}

// Without a temporary folder the file is made in the current directory, and removed from
// there.
TEST_F(LogFileTest, NoTemporaryFolderMeansTheCurrentDirectory) {
  platform_.folder.clear();
  const std::string name = NewLogFileName();
  {
    LogFile file(name);
    EXPECT_EQ(file.filePath(), AsciiToUtf16(name));
    EXPECT_TRUE(NativePlatform().exists(file.filePath()));
  }
  EXPECT_FALSE(NativePlatform().exists(AsciiToUtf16(name)));
}

// The file may be held open by another process at shutdown; the program must still end
// normally.
TEST_F(LogFileTest, AFailedRemovalDoesNotEscapeTheDestructor) {
  platform_.folder = temp_.path();
  platform_.refuseRemoval = true;
  std::u16string path;
  {
    LogFile file("log_kept.txt");
    path = file.filePath();
  }
  EXPECT_TRUE(NativePlatform().exists(path));
}

TEST_F(LogFileTest, ARefusedFolderStopsTheLoggerBeforeAnythingStarts) {
  platform_.folderError =
      FileSystemError("temporary_folder", u"/tmp/Tessaleaf-1000", "is a symbolic link");
  try {
    Logger logger;
    FAIL() << "the logger was built on a refused folder";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "temporary_folder");
    EXPECT_NE(std::string(error.what()).find("is a symbolic link"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace tessaleaf
