/*
 * Checks that SaveVersion moves an old mirror entry into the history folder, and copies it when no
 * move can. The fixture installs a platform that can answer or refuse moves and copies and counts
 * both, which tells a rename from a copy with the same result. Test files are set up and checked
 * without that platform's counted calls, so the counts belong to SaveVersion alone. Failures are
 * observed through the outcome, the console text and the failure callback.
 */
#include "actions/save_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// Answers every move as a volume mounted inside the store or a file held open would, or fails
// it; counts moves and copies.
class MoveAnsweringPlatform : public ConsoleCapturePlatform {
 public:
  std::optional<MoveOutcome> answer;  // nothing: the real move
  // Wins over `answer` when both are set, since moveEntry looks at it first.
  bool refuseMoves = false;
  bool refuseCopies = false;
  int moves = 0;
  int copies = 0;

  MoveOutcome moveEntry(const std::u16string& from, const std::u16string& to) override {
    // Counted before anything can fail, so a move that is refused or turned down counts as well.
    ++moves;
    if (refuseMoves) throw FileSystemError("move", from, to, "Permission denied");
    // Returns without touching the disk: the entry stays where it was, ready for the copy that
    // should follow.
    if (answer) return *answer;
    return ConsoleCapturePlatform::moveEntry(from, to);
  }
  void copySingleFile(const std::u16string& source, const std::u16string& target, CopyWrite write,
                      CopySink* sink) override {
    ++copies;
    if (refuseCopies) throw FileSystemError("copy_file", source, target, "No space left on device");
    ConsoleCapturePlatform::copySingleFile(source, target, write, sink);
  }
  void copyFiles(const std::u16string& sourceFolder, const std::u16string& targetFolder,
                 std::span<const EntryInfo> files,
                 const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                 CopyWrite write, CopySink* sink) override {
    // One call carries many files, so the count grows by files, in step with copySingleFile.
    copies += static_cast<int>(files.size());
    ConsoleCapturePlatform::copyFiles(sourceFolder, targetFolder, files, onFailure, write, sink);
  }
};

class SaveVersionTest : public ::testing::Test {
 protected:
  // Builds the save by hand, as an addition from the mirror to history. The action only points to
  // the fixture's roots, so it must not outlive the test.
  Action historyAction(const std::u16string& relative) const {
    Action action;
    action.kind = ActionKind::Add;
    action.relativePath = relative;
    action.roots = &roots;
    action.write = CopyWrite::WholeOnly;
    return action;
  }
  std::string console() {
    // Lines may still be on their way to the platform; reading without waiting could miss them.
    logger.waitUntilShown();
    return platform.console();
  }

  // Declared first because the roots are built from its paths, and destroyed last, after
  // everything that may still use the folder.
  TempFolder temp;
  // The mirror, and the history folder its versions are saved into.
  const ActionRoots roots{temp.path(u"mirror"), temp.path(u"history\\2024-03-04T090000+0100")};
  MoveAnsweringPlatform platform;
  // Stands between platform and logger on purpose: members are destroyed in reverse, so the logger
  // ends while this platform is still installed, and the platform outlives its installation.
  ScopedPlatform scoped{platform};
  Logger logger;
};

TEST_F(SaveVersionTest, AFileIsMovedIntoHistoryWithTheFoldersAboveItMade) {
  // Nothing has created the history folder, so the save has to make it along with docs\2023.
  WriteTestFile(temp.path(u"mirror\\docs\\2023\\a.txt"), "old a");

  EXPECT_EQ(SaveVersion(historyAction(u"\\docs\\2023\\a.txt"), logger), ExecutionOutcome::Done);

  EXPECT_EQ(ReadTestFile(temp.path(u"history\\2024-03-04T090000+0100\\docs\\2023\\a.txt")),
            "old a");
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\docs\\2023\\a.txt")));
  // Only the file leaves the mirror; the folder that held it stays.
  EXPECT_TRUE(NativePlatform().exists(temp.path(u"mirror\\docs\\2023")));
  // The first move finds no folder to hold the version; once the folders are made, the second
  // moves it.
  EXPECT_EQ(platform.moves, 2);
  EXPECT_EQ(platform.copies, 0);
  EXPECT_EQ(console(), "");
}

TEST_F(SaveVersionTest, AFolderIsMovedWholeInOneStep) {
  WriteTestFile(temp.path(u"mirror\\photos\\a.jpg"), "a");
  WriteTestFile(temp.path(u"mirror\\photos\\2023\\b.jpg"), "b");
  // An empty folder would be lost if the save went file by file.
  NativePlatform().createFolder(temp.path(u"mirror\\photos\\empty"));
  // With the parent folder in place the first move succeeds, hence one move below instead of two.
  NativePlatform().createFolders(temp.path(u"history\\2024-03-04T090000+0100"));

  EXPECT_EQ(SaveVersion(historyAction(u"\\photos"), logger), ExecutionOutcome::Done);

  const std::u16string saved = temp.path(u"history\\2024-03-04T090000+0100\\photos");
  EXPECT_EQ(ReadTestFile(JoinPath(saved, u"a.jpg")), "a");
  EXPECT_EQ(ReadTestFile(JoinPath(saved, u"2023\\b.jpg")), "b");
  EXPECT_TRUE(NativePlatform().exists(JoinPath(saved, u"empty")));
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\photos")));
  EXPECT_EQ(platform.moves, 1);
  EXPECT_EQ(platform.copies, 0);
}

// Where no rename can save the version, it is copied as before, and the mirror keeps its entry
// for the mirror action to remove or replace.
TEST_F(SaveVersionTest, WhereNoMoveCanSaveItTheVersionIsCopied) {
  struct Case {
    // Serves as trace text and as file content, so a version mixed up between cases would show.
    const char* why;
    std::optional<MoveOutcome> answer;
    bool refused;
  };
  const Case cases[] = {
      {"a volume mounted inside the store", MoveOutcome::OtherVolume, false},
      {"a file held open without delete sharing", MoveOutcome::HeldOpen, false},
      {"a rename refused (a read-only folder)", std::nullopt, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets its own name, \case1.txt to \case3.txt, so a version saved by an earlier case
    // cannot satisfy a later one.
    const std::u16string relative = u"\\case" + AsciiToUtf16(std::to_string(++number)) + u".txt";
    WriteTestFile(AppendRelativePath(temp.path(u"mirror"), relative), c.why);
    platform.answer = c.answer;
    platform.refuseMoves = c.refused;
    // The platform lives through the whole loop, so the count starts afresh for each case.
    platform.copies = 0;

    const Action action = historyAction(relative);
    EXPECT_EQ(SaveVersion(action, logger), ExecutionOutcome::Done);

    EXPECT_EQ(ReadTestFile(action.target()), c.why);
    EXPECT_EQ(ReadTestFile(action.source()), c.why);
    EXPECT_EQ(platform.copies, 1);
  }
  // Falling back to a copy is no error: even the refused rename leaves no line.
  EXPECT_EQ(console(), "");
}

TEST_F(SaveVersionTest, ACopyInsteadOfAMoveThatFailsIsOneLineAndKeepsTheMirrorEntry) {
  WriteTestFile(temp.path(u"mirror\\a.txt"), "only copy");
  // The move is turned down rather than failed, so the copy is tried and its failure is the one
  // reported.
  platform.answer = MoveOutcome::OtherVolume;
  platform.refuseCopies = true;
  std::vector<std::u16string> failed;

  EXPECT_EQ(SaveVersion(historyAction(u"\\a.txt"), logger, nullptr,
                        [&](const std::u16string& path, const std::string&) {
                          failed.push_back(path);
                        }),
            ExecutionOutcome::CopyFailed);

  EXPECT_EQ(console(), "   COPY ERROR : \\a.txt : No space left on device\n");
  // The callback runs once and receives the relative path, not the full one.
  EXPECT_EQ(failed, std::vector<std::u16string>{u"\\a.txt"});
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\a.txt")), "only copy");
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"history\\2024-03-04T090000+0100\\a.txt")));
}

}  // namespace
}  // namespace tessaleaf
