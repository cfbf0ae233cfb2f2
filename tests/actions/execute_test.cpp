#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "actions/action.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ConsoleCapturePlatform;
using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

// A last-write time no copy made today can have by chance: 2001-02-03 04:05:06 UTC.
constexpr std::int64_t kOldTime = 126'255'051'060'000'000;

// The entry `name` as the listing of its folder reports it.
std::optional<EntryInfo> Listed(const std::u16string& folder, const std::u16string& name) {
  std::optional<EntryInfo> found;
  NativePlatform().listFolder(folder, [&](EntryInfo&& entry) {
    if (entry.name == name) found = std::move(entry);
  });
  return found;
}

Action MakeAction(ActionKind kind, std::u16string source, std::u16string target) {
  Action action;
  action.kind = kind;
  action.source = std::move(source);
  action.target = std::move(target);
  return action;
}

class ExecuteTest : public ::testing::Test {
 protected:
  std::string console() {
    logger.waitUntilWritten();
    return platform.console();
  }

  TempFolder temp;
  ConsoleCapturePlatform platform;
  ScopedPlatform scoped{platform};
  Logger logger;
};

TEST_F(ExecuteTest, AddCreatesTheMissingFoldersAboveItsTarget) {
  WriteTestFile(temp.path(u"src\\a.txt"), "new");
  const std::u16string target = temp.path(u"mirror\\docs\\2020\\a.txt");
  const Action add = MakeAction(ActionKind::Add, temp.path(u"src\\a.txt"), target);

  EXPECT_EQ(add.execute(logger), ExecutionOutcome::Done);

  EXPECT_EQ(ReadTestFile(target), "new");
  EXPECT_EQ(console(), "");
}

TEST_F(ExecuteTest, AddOfAFolderCopiesEverythingBelowItWithItsTimes) {
  WriteTestFile(temp.path(u"src\\photos\\a.jpg"), "a");
  WriteTestFile(temp.path(u"src\\photos\\2020\\b.jpg"), "bb");
  NativePlatform().setLastWriteTime(temp.path(u"src\\photos\\a.jpg"), kOldTime);
  NativePlatform().setLastWriteTime(temp.path(u"src\\photos\\2020\\b.jpg"), kOldTime + 10'000'000);
  NativePlatform().createFolder(temp.path(u"mirror"));
  const Action add =
      MakeAction(ActionKind::Add, temp.path(u"src\\photos"), temp.path(u"mirror\\photos"));

  EXPECT_EQ(add.execute(logger), ExecutionOutcome::Done);

  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\photos\\a.jpg")), "a");
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\photos\\2020\\b.jpg")), "bb");
  // The next run compares by size and time: a copy with a new time would be copied again.
  EXPECT_EQ(Listed(temp.path(u"mirror\\photos"), u"a.jpg")->lastWriteTime, kOldTime);
  EXPECT_EQ(Listed(temp.path(u"mirror\\photos\\2020"), u"b.jpg")->lastWriteTime,
            kOldTime + 10'000'000);
}

TEST_F(ExecuteTest, ReplaceOverwritesANewerTargetAndTakesTheSourceTime) {
  WriteTestFile(temp.path(u"src\\a.txt"), "old content, longer");
  WriteTestFile(temp.path(u"mirror\\a.txt"), "newer");
  NativePlatform().setLastWriteTime(temp.path(u"src\\a.txt"), kOldTime);
  const Action replace =
      MakeAction(ActionKind::Replace, temp.path(u"src\\a.txt"), temp.path(u"mirror\\a.txt"));

  EXPECT_EQ(replace.execute(logger), ExecutionOutcome::Done);

  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\a.txt")), "old content, longer");
  EXPECT_EQ(Listed(temp.path(u"mirror"), u"a.txt")->lastWriteTime, kOldTime);
}

TEST_F(ExecuteTest, DeleteRemovesAFolderWithEverythingBelowIt) {
  WriteTestFile(temp.path(u"mirror\\old\\notes.txt"), "x");
  WriteTestFile(temp.path(u"mirror\\old\\deeper\\more.txt"), "y");
  WriteTestFile(temp.path(u"mirror\\kept.txt"), "z");
  const Action remove = MakeAction(ActionKind::Delete, u"", temp.path(u"mirror\\old"));

  EXPECT_EQ(remove.execute(logger), ExecutionOutcome::Done);

  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\old")));
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\kept.txt")), "z");
}

TEST_F(ExecuteTest, DeleteOfAnEntryAlreadyGoneSucceedsSilently) {
  NativePlatform().createFolder(temp.path(u"mirror"));
  const Action remove = MakeAction(ActionKind::Delete, u"", temp.path(u"mirror\\gone.txt"));

  EXPECT_EQ(remove.execute(logger), ExecutionOutcome::Done);
  EXPECT_EQ(console(), "");
}

TEST_F(ExecuteTest, SkipTouchesNothing) {
  WriteTestFile(temp.path(u"src\\a.txt"), "a");
  const Action skip = MakeAction(ActionKind::Skip, temp.path(u"src\\a.txt"), temp.path(u"b.txt"));

  EXPECT_EQ(skip.execute(logger), ExecutionOutcome::Done);
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"b.txt")));
}

TEST_F(ExecuteTest, ASourceGoneSinceTheScanGivesOneCopyErrorLineAndTheRunGoesOn) {
  WriteTestFile(temp.path(u"src\\b.txt"), "b");
  NativePlatform().createFolder(temp.path(u"mirror"));
  const Action vanished =
      MakeAction(ActionKind::Add, temp.path(u"src\\a.txt"), temp.path(u"mirror\\a.txt"));
  const Action next =
      MakeAction(ActionKind::Add, temp.path(u"src\\b.txt"), temp.path(u"mirror\\b.txt"));

  EXPECT_EQ(vanished.execute(logger), ExecutionOutcome::CopyFailed);
  EXPECT_EQ(next.execute(logger), ExecutionOutcome::Done);

  const std::string shown = console();
  EXPECT_EQ(shown.rfind("   COPY ERROR : ", 0), 0u) << shown;
  EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\a.txt")));
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\b.txt")), "b");
}

// A target the platform copy refuses to overwrite (a read-only file on Windows). Permissions
// do not stop a test run as root, so the refusal comes from the platform seam.
class RefusingCopyPlatform : public ConsoleCapturePlatform {
 public:
  explicit RefusingCopyPlatform(std::u16string refused) : refused_(std::move(refused)) {}
  void copyRecursive(const std::u16string& source, const std::u16string& target) override {
    if (target == refused_) throw FileSystemError("copy", source, target, "Access is denied.");
    ConsoleCapturePlatform::copyRecursive(source, target);
  }

 private:
  std::u16string refused_;
};

TEST(ExecuteRefusedCopyTest, ReplaceOfATargetThatCannotBeOverwrittenWritesOneCopyErrorLine) {
  TempFolder temp;
  RefusingCopyPlatform platform(temp.path(u"mirror\\locked.txt"));
  ScopedPlatform scoped(platform);
  Logger logger;
  WriteTestFile(temp.path(u"src\\locked.txt"), "new");
  WriteTestFile(temp.path(u"mirror\\locked.txt"), "old");

  const Action replace = MakeAction(ActionKind::Replace, temp.path(u"src\\locked.txt"),
                                    temp.path(u"mirror\\locked.txt"));
  EXPECT_EQ(replace.execute(logger), ExecutionOutcome::CopyFailed);

  logger.waitUntilWritten();
  EXPECT_EQ(platform.console(), "   COPY ERROR : Access is denied.\n");
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\locked.txt")), "old");
}

TEST_F(ExecuteTest, AParentThatCannotBeCreatedIsRaisedNotReported) {
  WriteTestFile(temp.path(u"src\\a.txt"), "a");
  WriteTestFile(temp.path(u"mirror\\docs"), "a file where a folder is needed");
  const Action add =
      MakeAction(ActionKind::Add, temp.path(u"src\\a.txt"), temp.path(u"mirror\\docs\\x\\a.txt"));

  try {
    add.execute(logger);
    FAIL() << "no error raised";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "create_directories");
  }
  EXPECT_EQ(console(), "");
}

}  // namespace
}  // namespace tessaleaf
