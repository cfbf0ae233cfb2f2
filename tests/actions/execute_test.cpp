/*
 * Carries out single actions on real files below a temporary folder and checks the outcome
 * returned, what is then on disk and what the console shows. Simple actions are built from a kind
 * and a relative path; adding a whole folder starts from scans of both roots, as its copy follows
 * what the scan saw. Both fixtures put a console-capturing platform in place for the test, and one
 * of them also refuses chosen operations. Files are arranged and inspected apart from that
 * platform, so its refusals hit only the action under test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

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
using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

// A last-write time no copy made today can have by chance: 2001-02-03 04:05:06 UTC.
constexpr FileTime kOldTime{126'255'051'060'000'000};

// The entry `name` as the listing of its folder reports it.
std::optional<EntryInfo> Listed(const std::u16string& folder, const std::u16string& name) {
  std::optional<EntryInfo> found;
  NativePlatform().listFolder(folder, [&](EntryInfo&& entry) {
    // The comparison counts case, so `name` must be spelled as the listing gives it. Without a
    // match the result stays empty, and the callers here use it unchecked.
    if (entry.name == name) found = std::move(entry);
  });
  return found;
}

// An action on `relativePath` between the roots, as a run's list of mirror actions holds it.
Action MakeAction(const ActionRoots& roots, ActionKind kind, std::u16string relativePath) {
  Action action;
  action.kind = kind;
  // The action holds the address of `roots`, not a copy, so the roots must outlive it. The
  // fixtures keep theirs as a member for this.
  action.roots = &roots;
  action.relativePath = std::move(relativePath);
  return action;
}

// The scans of `src` and `mirror` below `root`, as a run makes them.
struct Scans {
  std::shared_ptr<DirectoryIndex> index;  // before the snapshots, which are made with it
  // The disk is read here, so a test must have its files in place before it makes a Scans;
  // whatever it writes afterwards is unknown to the snapshots. Both scans share one index and run
  // with no filter rules.
  explicit Scans(const std::u16string& root)
      : index(std::make_shared<DirectoryIndex>()),
        source(ScanDirectory(JoinPath(root, u"src"), index, BuildFilterSet({}))),
        mirror(ScanDirectory(JoinPath(root, u"mirror"), index, BuildFilterSet({}))),
        roots{source.rootPath, mirror.rootPath} {}
  // The mirror action that adds the new folder `name` of the source root.
  Action addFolder(const std::u16string& name) const {
    // `name` is the bare entry name, without the leading backslash that the relative paths given
    // to MakeAction carry, and its parent is the root itself.
    return MakeMirrorAction(Difference{name, kRootFolderId, 1, DifferenceKind::SourceOnly, 0},
                            source, mirror, roots);
  }
  // Members are initialised in the order declared, so `roots` must stay below both snapshots,
  // whose `rootPath` it reads.
  DirectorySnapshot source;
  DirectorySnapshot mirror;
  ActionRoots roots;
};

class ExecuteTest : public ::testing::Test {
 protected:
  // Waits first, because text read at once could lack lines the logger has taken but not yet
  // shown.
  std::string console() {
    logger.waitUntilShown();
    return platform.console();
  }

  // The order of these members matters. `roots` asks `temp` for its paths and `scoped` refers to
  // `platform`, so each comes after what it uses. The logger is last and therefore destroyed
  // first, while the platform that receives its lines still exists.
  TempFolder temp;
  const ActionRoots roots{temp.path(u"src"), temp.path(u"mirror")};
  ConsoleCapturePlatform platform;
  ScopedPlatform scoped{platform};
  Logger logger;
};

TEST_F(ExecuteTest, AddCreatesTheMissingFoldersAboveItsTarget) {
  WriteTestFile(temp.path(u"src\\docs\\2020\\a.txt"), "new");
  const std::u16string target = temp.path(u"mirror\\docs\\2020\\a.txt");
  // Not even the mirror root exists at this point, so the action has to create it along with
  // `docs` and `2020`.
  const Action add = MakeAction(roots, ActionKind::Add, u"\\docs\\2020\\a.txt");

  EXPECT_EQ(add.execute(logger), ExecutionOutcome::Done);

  EXPECT_EQ(ReadTestFile(target), "new");
  EXPECT_EQ(console(), "");
}

TEST_F(ExecuteTest, AddOfAFolderCopiesEverythingBelowItWithItsTimes) {
  WriteTestFile(temp.path(u"src\\photos\\a.jpg"), "a");
  WriteTestFile(temp.path(u"src\\photos\\2020\\b.jpg"), "bb");
  NativePlatform().setLastWriteTime(temp.path(u"src\\photos\\a.jpg"), kOldTime);
  // A different time from the first file's, so that giving every copy the same time would not
  // pass.
  NativePlatform().setLastWriteTime(temp.path(u"src\\photos\\2020\\b.jpg"), kOldTime + 10'000'000);
  NativePlatform().createFolder(temp.path(u"mirror"));
  const Scans scans(temp.path());
  const Action add = scans.addFolder(u"photos");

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
  // Only the source is set back; the mirror's file, just written, is the newer one. A copy that
  // spared newer targets would fail here.
  NativePlatform().setLastWriteTime(temp.path(u"src\\a.txt"), kOldTime);
  const Action replace =
      MakeAction(roots, ActionKind::Replace, u"\\a.txt");

  EXPECT_EQ(replace.execute(logger), ExecutionOutcome::Done);

  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\a.txt")), "old content, longer");
  EXPECT_EQ(Listed(temp.path(u"mirror"), u"a.txt")->lastWriteTime, kOldTime);
}

TEST_F(ExecuteTest, DeleteRemovesAFolderWithEverythingBelowIt) {
  WriteTestFile(temp.path(u"mirror\\old\\notes.txt"), "x");
  WriteTestFile(temp.path(u"mirror\\old\\deeper\\more.txt"), "y");
  // A neighbour of the deleted folder, to show that the removal stays within its target.
  WriteTestFile(temp.path(u"mirror\\kept.txt"), "z");
  const Action remove = MakeAction(roots, ActionKind::Delete, u"\\old");

  EXPECT_EQ(remove.execute(logger), ExecutionOutcome::Done);

  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\old")));
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\kept.txt")), "z");
}

TEST_F(ExecuteTest, DeleteOfAnEntryAlreadyGoneSucceedsSilently) {
  NativePlatform().createFolder(temp.path(u"mirror"));
  const Action remove = MakeAction(roots, ActionKind::Delete, u"\\gone.txt");

  // The entry is absent, which is all a deletion wants, so this counts as done and writes no line.
  EXPECT_EQ(remove.execute(logger), ExecutionOutcome::Done);
  EXPECT_EQ(console(), "");
}

TEST_F(ExecuteTest, SkipTouchesNothing) {
  WriteTestFile(temp.path(u"src\\a.txt"), "a");
  const Action skip = MakeAction(roots, ActionKind::Skip, u"\\a.txt");

  EXPECT_EQ(skip.execute(logger), ExecutionOutcome::Done);
  // The mirror root was never created, so its absence shows that a skip does not even prepare the
  // target's parent folder.
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror")));
}

TEST_F(ExecuteTest, ASourceGoneSinceTheScanGivesOneCopyErrorLineAndTheRunGoesOn) {
  WriteTestFile(temp.path(u"src\\b.txt"), "b");
  NativePlatform().createFolder(temp.path(u"mirror"));
  // No `a.txt` was ever written, which to the action looks the same as a file removed after the
  // scan.
  const Action vanished =
      MakeAction(roots, ActionKind::Add, u"\\a.txt");
  const Action next = MakeAction(roots, ActionKind::Add, u"\\b.txt");

  EXPECT_EQ(vanished.execute(logger), ExecutionOutcome::CopyFailed);
  EXPECT_EQ(next.execute(logger), ExecutionOutcome::Done);

  const std::string shown = console();
  // The end of the line is the system's own message and differs between platforms, so only the
  // start is compared: rfind with position 0 can match nowhere else.
  EXPECT_EQ(shown.rfind("   COPY ERROR : \\a.txt : ", 0), 0u) << shown;
  // The first line feed is also the last character, so there is exactly one line.
  EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\a.txt")));
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\b.txt")), "b");
}

// Entries that the platform refuses: a file it cannot copy, a folder it cannot create, a
// removal it cannot make (a file in use on Windows, an immutable file). Permissions do not
// stop a test run as root, so the refusals come from the platform seam.
class RefusingPlatform : public ConsoleCapturePlatform {
 public:
  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew,
                      CopySink* sink = nullptr) override {
    // Tests the end of the path, so a `locked.txt` at any depth is refused. Throwing before the
    // base call leaves an existing target untouched.
    if (target.ends_with(u"locked.txt")) {
      throw FileSystemError("copy_file", source, target, "Access is denied.");
    }
    ConsoleCapturePlatform::copySingleFile(source, target, write, sink);
  }
  void createFolderLike(const std::u16string& path, const std::u16string& model) override {
    // Matches the folder itself and not the entries below it, so a copy that went on into it would
    // meet no refusal there.
    if (path.ends_with(u"refused")) throw FileSystemError("create_directory", path, "Access is denied.");
    ConsoleCapturePlatform::createFolderLike(path, model);
  }
  void removeAll(const std::u16string& path) override {
    // Every removal fails, and the error names an entry below `path` rather than `path` itself, so
    // a test can tell which of the two is reported.
    throw FileSystemError("remove_all", JoinPath(path, u"in use.txt"), "Access is denied.");
  }
};

class ExecuteRefusedTest : public ::testing::Test {
 protected:
  std::string console() {
    logger.waitUntilShown();
    return platform.console();
  }

  TempFolder temp;
  const ActionRoots roots{temp.path(u"src"), temp.path(u"mirror")};
  RefusingPlatform platform;
  ScopedPlatform scoped{platform};
  Logger logger;
};

TEST_F(ExecuteRefusedTest, ReplaceOfATargetThatCannotBeOverwrittenWritesOneLineNamingIt) {
  WriteTestFile(temp.path(u"src\\locked.txt"), "new");
  WriteTestFile(temp.path(u"mirror\\locked.txt"), "old");

  const Action replace = MakeAction(roots, ActionKind::Replace, u"\\locked.txt");
  EXPECT_EQ(replace.execute(logger), ExecutionOutcome::CopyFailed);

  // The message comes from RefusingPlatform and is the same on every system, so the whole line can
  // be compared.
  EXPECT_EQ(console(), "   COPY ERROR : \\locked.txt : Access is denied.\n");
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\locked.txt")), "old");
}

// One bad entry inside a new folder: a line names it, and everything else is still copied.
TEST_F(ExecuteRefusedTest, ANewFolderIsCopiedPastEachEntryThatFails) {
  WriteTestFile(temp.path(u"src\\new\\a.txt"), "a");
  WriteTestFile(temp.path(u"src\\new\\locked.txt"), "l");
  WriteTestFile(temp.path(u"src\\new\\refused\\r.txt"), "r");
  WriteTestFile(temp.path(u"src\\new\\sub\\b.txt"), "b");
  WriteTestFile(temp.path(u"src\\new\\sub\\locked.txt"), "l");
  NativePlatform().createFolder(temp.path(u"mirror"));
  const Scans scans(temp.path());

  // One failed entry is enough to make the whole action CopyFailed, even though the others are
  // copied.
  EXPECT_EQ(scans.addFolder(u"new").execute(logger), ExecutionOutcome::CopyFailed);

  // Comparing the full text also fixes the order of the lines. `refused\r.txt` has no line of its
  // own: the one for its folder covers everything below it.
  EXPECT_EQ(console(),
            "   COPY ERROR : \\new\\locked.txt : Access is denied.\n"
            "   COPY ERROR : \\new\\refused : Access is denied.\n"
            "   COPY ERROR : \\new\\sub\\locked.txt : Access is denied.\n");
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\new\\a.txt")), "a");
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\new\\sub\\b.txt")), "b");
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\new\\refused")));
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\new\\locked.txt")));
}

// What the scan did not see is not copied: an entry added since, or left out by a rule.
TEST_F(ExecuteTest, ANewFolderIsCopiedAsTheScanSawIt) {
  WriteTestFile(temp.path(u"src\\new\\seen.txt"), "s");
  NativePlatform().createFolder(temp.path(u"mirror"));
  const Scans scans(temp.path());
  WriteTestFile(temp.path(u"src\\new\\later.txt"), "l");
  WriteTestFile(temp.path(u"src\\new\\later\\x.txt"), "x");

  // Entries the scan did not see are no failure, so the outcome is still Done.
  EXPECT_EQ(scans.addFolder(u"new").execute(logger), ExecutionOutcome::Done);

  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\new\\seen.txt")), "s");
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\new\\later.txt")));
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"mirror\\new\\later")));
}

TEST_F(ExecuteRefusedTest, ADeleteThatFailsWritesOneLineNamingWhatStayed) {
  WriteTestFile(temp.path(u"mirror\\old\\in use.txt"), "x");
  const Action remove = MakeAction(roots, ActionKind::Delete, u"\\old");

  EXPECT_EQ(remove.execute(logger), ExecutionOutcome::RemoveFailed);
  // The path shown is the one the error carries, relative to the mirror root, not the folder the
  // action was asked to delete.
  EXPECT_EQ(console(), "   DELETE ERROR : \\old\\in use.txt : Access is denied.\n");
}

TEST_F(ExecuteTest, AParentThatCannotBeCreatedFailsThatEntryOnly) {
  WriteTestFile(temp.path(u"src\\a.txt"), "a");
  // A file holds the name `docs`, so the folder `docs\x` cannot be created below it.
  WriteTestFile(temp.path(u"mirror\\docs"), "a file where a folder is needed");
  WriteTestFile(temp.path(u"src\\docs\\x\\a.txt"), "a");
  const Action add = MakeAction(roots, ActionKind::Add, u"\\docs\\x\\a.txt");

  EXPECT_EQ(add.execute(logger), ExecutionOutcome::CopyFailed);
  // The line names the entry that was to be added, not the parent folder that caused the failure.
  EXPECT_EQ(console().rfind("   COPY ERROR : \\docs\\x\\a.txt : ", 0), 0u) << console();
}

}  // namespace
}  // namespace tessaleaf
