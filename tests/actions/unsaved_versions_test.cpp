#include "actions/unsaved_versions.h"

#include <gtest/gtest.h>

#include <sstream>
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

// Saves into one chosen target fail, as a full disk or a locked file would make them: the move
// is turned down, and so is the copy made instead.
class RefusingCopyPlatform : public ConsoleCapturePlatform {
 public:
  void refuse(std::u16string target) { refused_ = std::move(target); }
  MoveOutcome moveEntry(const std::u16string& from, const std::u16string& to) override {
    if (to == refused_) throw FileSystemError("move", from, to, "Access is denied.");
    return ConsoleCapturePlatform::moveEntry(from, to);
  }
  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew,
                      CopySink* sink = nullptr) override {
    if (target == refused_) throw FileSystemError("copy_file", source, target, "Access is denied.");
    ConsoleCapturePlatform::copySingleFile(source, target, write, sink);
  }

 private:
  std::u16string refused_;
};

// A run's store and source: src, mirror and history below one temporary folder.
class SaveHistoryTest : public ::testing::Test {
 protected:
  // The action of a run's list for `relative`: a replacement or a deletion saves its version
  // first, an addition has nothing to save.
  Action mirrorAction(ActionKind kind, const std::u16string& relative) const {
    Action action;
    action.kind = kind;
    action.relativePath = relative;
    action.roots = &roots;
    action.savesVersion = kind != ActionKind::Add;
    return action;
  }

  // The steps of a run from saving history to the last mirror action, over `actions` in the
  // order of their differences; how each mirror action went, in execution order.
  std::vector<ExecutionOutcome> run(std::vector<Action> actions) {
    UnsavedVersions unsaved = SaveHistory(actions, historyRoots, logger);
    SortForExecution(actions);
    std::ostringstream stream;
    std::vector<ExecutionOutcome> outcomes;
    for (const Action& action : actions) {
      action.print(stream);
      logger.writeStream(stream);
      outcomes.push_back(ExecuteMirrorAction(action, unsaved, logger));
    }
    return outcomes;
  }

  std::string console() {
    logger.waitUntilShown();
    return platform.console();
  }

  TempFolder temp;
  const ActionRoots roots{temp.path(u"src"), temp.path(u"mirror")};
  const ActionRoots historyRoots{temp.path(u"mirror"), temp.path(u"history")};
  RefusingCopyPlatform platform;
  ScopedPlatform scoped{platform};
  Logger logger;
};

TEST_F(SaveHistoryTest, AMirrorActionWhoseOldVersionWasNotSavedIsListedButNotRun) {
  WriteTestFile(temp.path(u"src\\a.txt"), "new a");
  WriteTestFile(temp.path(u"mirror\\a.txt"), "old a");
  WriteTestFile(temp.path(u"mirror\\gone.txt"), "last copy of gone");
  WriteTestFile(temp.path(u"src\\b.txt"), "b");
  NativePlatform().createFolder(temp.path(u"history"));
  platform.refuse(temp.path(u"history\\a.txt"));

  const std::vector<ExecutionOutcome> outcomes =
      run({mirrorAction(ActionKind::Replace, u"\\a.txt"),
           mirrorAction(ActionKind::Delete, u"\\gone.txt"), mirrorAction(ActionKind::Add, u"\\b.txt")});

  EXPECT_EQ(console(),
            "   COPY ERROR : \\a.txt : Access is denied.\n"
            "DELETE \\gone.txt\n"
            "REPLACE \\a.txt\n"
            "   SKIPPED : previous version could not be saved\n"
            "ADD \\b.txt\n");
  EXPECT_EQ(outcomes,
            (std::vector<ExecutionOutcome>{ExecutionOutcome::Done, ExecutionOutcome::HeldBack,
                                           ExecutionOutcome::Done}));
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\a.txt")), "old a");
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"history\\a.txt")));
  // The other entries are not held back by the failure.
  EXPECT_EQ(ReadTestFile(temp.path(u"history\\gone.txt")), "last copy of gone");
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\gone.txt")));
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\b.txt")), "b");
}

TEST_F(SaveHistoryTest, AFolderThatWasNotSavedKeepsAFileOfTheSameNameOut) {
  // The source now has a file x where the mirror has a folder x: the folder's removal and the
  // file's addition concern the same entry.
  WriteTestFile(temp.path(u"src\\x"), "file x");
  WriteTestFile(temp.path(u"mirror\\x\\inside.txt"), "only copy");
  NativePlatform().createFolder(temp.path(u"history"));
  platform.refuse(temp.path(u"history\\x"));

  run({mirrorAction(ActionKind::Add, u"\\x"), mirrorAction(ActionKind::Delete, u"\\x")});

  EXPECT_EQ(console(),
            "   COPY ERROR : \\x : Access is denied.\n"
            "DELETE \\x\n"
            "   SKIPPED : previous version could not be saved\n"
            "ADD \\x\n"
            "   SKIPPED : previous version could not be saved\n");
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\x\\inside.txt")), "only copy");
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\x\\x")));
}

TEST_F(SaveHistoryTest, WhenEverySaveWorksEveryMirrorActionRuns) {
  WriteTestFile(temp.path(u"src\\docs\\a.txt"), "new a");
  WriteTestFile(temp.path(u"mirror\\docs\\a.txt"), "old a");
  NativePlatform().createFolder(temp.path(u"history"));

  run({mirrorAction(ActionKind::Replace, u"\\docs\\a.txt")});

  EXPECT_EQ(console(), "REPLACE \\docs\\a.txt\n");
  // The save made its own intermediate folders below the history folder.
  EXPECT_EQ(ReadTestFile(temp.path(u"history\\docs\\a.txt")), "old a");
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\docs\\a.txt")), "new a");
}

TEST(UnsavedVersionsTest, AMirrorThatIgnoresCaseHoldsBackEverySpellingOfAnUnsavedEntry) {
  Action docs;
  docs.kind = ActionKind::Add;
  docs.relativePath = u"\\Docs";
  Action renamed = docs;
  renamed.relativePath = u"\\docs";
  Action other = docs;
  other.relativePath = u"\\Docs2";

  UnsavedVersions caseIgnored(NameCase::Insensitive);
  caseIgnored.record(docs);
  EXPECT_TRUE(caseIgnored.holds(docs));
  EXPECT_TRUE(caseIgnored.holds(renamed));
  EXPECT_FALSE(caseIgnored.holds(other));

  UnsavedVersions caseKept(NameCase::Sensitive);
  caseKept.record(docs);
  EXPECT_TRUE(caseKept.holds(docs));
  EXPECT_FALSE(caseKept.holds(renamed));
}

}  // namespace
}  // namespace tessaleaf
