// What the log service relies on from a POSIX system: a private temporary folder per user,
// a log file only its owner can read, and one thread of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "log/log_file.h"
#include "log/logger.h"
#include "paths/text.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The native form of one of the program's paths.
fs::path NativeOf(std::u16string path) {
  if (path.rfind(u"\\\\?\\", 0) == 0) path.erase(0, 4);
  for (char16_t& unit : path) {
    if (unit == u'\\') unit = u'/';
  }
  return fs::path(ToUtf8(path));
}

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Points TMPDIR at a fresh test folder for the duration of a test.
class TemporaryFolderTest : public ::testing::Test {
 protected:
  TemporaryFolderTest() {
    if (const char* old = std::getenv("TMPDIR")) oldTmpdir_ = old;
    tmpdir_ = NativeOf(temp_.path());
    ::setenv("TMPDIR", tmpdir_.c_str(), 1);
    logFolder_ = tmpdir_ / ("Tessaleaf-" + std::to_string(::getuid()));
  }
  ~TemporaryFolderTest() override {
    if (oldTmpdir_) {
      ::setenv("TMPDIR", oldTmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Builds a Logger and returns the message of the error that stopped it.
  static std::string RefusalMessage() {
    try {
      Logger logger;
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.operation(), "temporary_folder");
      return error.what();
    }
    ADD_FAILURE() << "the logger accepted the folder";
    return {};
  }

  TempFolder temp_;
  std::optional<std::string> oldTmpdir_;
  fs::path tmpdir_;
  fs::path logFolder_;
};

TEST_F(TemporaryFolderTest, TheFolderIsTheUsersOwnAndTheFileOnlyItsOwners) {
  std::u16string filePath;
  {
    Logger logger;
    filePath = logger.logFilePath();
    EXPECT_EQ(NativeOf(filePath).parent_path(), logFolder_);
    EXPECT_EQ(fs::status(logFolder_).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(NativeOf(filePath)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    logger.writeLine("private");
  }
  EXPECT_FALSE(fs::exists(NativeOf(filePath)));
  // The folder stays for the next run.
  EXPECT_TRUE(fs::is_directory(logFolder_));
}

// Someone else may have put a link where the folder belongs, to make the log land, or be
// read, elsewhere.
TEST_F(TemporaryFolderTest, ALinkInPlaceOfTheFolderIsRefused) {
  const fs::path elsewhere = tmpdir_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere, logFolder_);

  const std::string message = RefusalMessage();
  EXPECT_NE(message.find("is a symbolic link"), std::string::npos) << message;
  EXPECT_NE(message.find(logFolder_.string()), std::string::npos) << message;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(TemporaryFolderTest, AFolderOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directory(logFolder_);
  fs::permissions(logFolder_, fs::perms::owner_all);
  ASSERT_EQ(::chown(logFolder_.c_str(), 1, 1), 0);

  const std::string message = RefusalMessage();
  EXPECT_NE(message.find("is owned by another user"), std::string::npos) << message;
  EXPECT_TRUE(fs::is_empty(logFolder_));
}

TEST_F(TemporaryFolderTest, AFolderOpenToOthersIsRefused) {
  fs::create_directory(logFolder_);
  fs::permissions(logFolder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);

  const std::string message = RefusalMessage();
  EXPECT_NE(message.find("is open to other users"), std::string::npos) << message;
  EXPECT_TRUE(fs::is_empty(logFolder_));
}

TEST(LoggerPosixTest, LinesEndInALineFeedAlone) {
  Logger logger;
  logger.writeLine("first");
  logger.write("second\nthird");
  logger.waitUntilShown();
  EXPECT_EQ(testing::ReadTestFile(logger.logFilePath()), "first\nsecond\nthird");
}

// One thread writes the log file, another standard output, so that a console that stops
// taking text never holds back the file; both end with the Logger.
TEST(LoggerThreadTest, TheLoggerRunsExactlyTwoThreadsOfItsOwn) {
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  {
    Logger logger;
    logger.writeLine("two threads");
    EXPECT_EQ(ThreadCount(), before + 2);
    logger.waitUntilShown();
  }
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
}  // namespace tessaleaf
