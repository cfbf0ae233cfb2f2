#include "backup/run_progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log/logger.h"
#include "progress/progress_meter.h"
#include "scan/scanner.h"
#include "support/console_capture.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::TempFolder;

Action MakeAction(ActionKind kind, std::u16string relativePath) {
  Action action;
  action.kind = kind;
  action.relativePath = std::move(relativePath);
  return action;
}

DirectorySnapshot Scan(const std::u16string& root) {
  return ScanDirectory(root, std::make_shared<DirectoryIndex>(), BuildFilterSet({}));
}

// What a status line shows at one moment: the phase, its kind, and done/total of each measure.
struct Shown {
  std::string phase;
  PhaseKind kind;
  std::int64_t entries, totalEntries, files, totalFiles, bytes, totalBytes;

  friend bool operator==(const Shown&, const Shown&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << s.phase << " kind " << static_cast<int>(s.kind) << ": " << s.entries << "/"
               << s.totalEntries << " entries, " << s.files << "/" << s.totalFiles << " files, "
               << s.bytes << "/" << s.totalBytes << " bytes";
  }
};

// The mirror as a run found it: a folder of five entries and a file, to be deleted. The source:
// a file and a folder of two files to copy, and folders without files.
bool MakeTrees(const std::u16string& root) {
  AddFile(root, u"mirror\\old\\1.txt", "1");
  AddFile(root, u"mirror\\old\\2.txt", "22");
  AddFile(root, u"mirror\\old\\sub\\3.txt", "333");
  AddFile(root, u"mirror\\gone.txt", "g");
  AddFile(root, u"source\\new.txt", "0123456789");
  AddFile(root, u"source\\big\\a.bin", std::string(100, 'a'));
  AddFile(root, u"source\\big\\b.bin", std::string(200, 'b'));
  AddFolder(root, u"source\\empty\\inner");
  AddFolder(root, u"source\\bare");
  return true;
}

class RunProgressTest : public ::testing::Test {
 protected:
  Shown shown() const {
    const ProgressReading r = meter.read();
    return {r.phase, r.kind,       r.entries, r.totalEntries,
            r.files, r.totalFiles, r.bytes,   r.totalBytes};
  }
  std::string log() {
    logger->waitUntilShown();
    return platform.console();
  }

  TempFolder temp;
  testing::ConsoleCapturePlatform platform;
  ScopedPlatform scoped{platform};
  std::unique_ptr<Logger> logger = std::make_unique<Logger>();
  const bool treesMade = MakeTrees(temp.path());
  ProgressMeter meter{platform};
  RunProgress progress{*logger, &meter};
  const DirectorySnapshot mirror = Scan(temp.path(u"mirror"));
  const DirectorySnapshot source = Scan(temp.path(u"source"));
};

// A run that deletes many entries used to show "0/0 files" while it deleted them. The
// deletions now count the entries the mirror's scan saw at and below each deleted path; then
// the copies count their files and bytes, a big file's bytes in pieces as they are written,
// settled when the file or its folder is counted.
TEST_F(RunProgressTest, TheMirrorUpdateCountsItsDeletionsThenItsCopiesBytesInPieces) {
  const std::vector<Action> actions = {
      MakeAction(ActionKind::Delete, u"\\old"), MakeAction(ActionKind::Delete, u"\\gone.txt"),
      MakeAction(ActionKind::Add, u"\\new.txt"), MakeAction(ActionKind::Add, u"\\big")};
  using K = PhaseKind;

  progress.startMirrorUpdate(actions, source, mirror);
  EXPECT_EQ(shown(), (Shown{"Deleting from mirror", K::Entries, 0, 6, 0, 0, 0, 0}));
  progress.actionDone(actions[0]);
  EXPECT_EQ(shown(), (Shown{"Deleting from mirror", K::Entries, 5, 6, 0, 0, 0, 0}));
  progress.actionDone(actions[1]);
  EXPECT_EQ(shown(), (Shown{"Updating mirror", K::Copying, 0, 0, 0, 3, 0, 310}));

  // new.txt, in two pieces, then done with.
  progress.bytesCopied(4);
  EXPECT_EQ(shown().bytes, 4);
  progress.bytesCopied(6);
  EXPECT_EQ(shown().bytes, 10);
  EXPECT_EQ(shown().files, 0);
  progress.actionDone(actions[2]);
  EXPECT_EQ(shown(), (Shown{"Updating mirror", K::Copying, 0, 0, 1, 3, 10, 310}));

  // The folder big: a.bin in pieces, then b.bin partly before the folder copy reports them both,
  // then the action ends with nothing more to count.
  progress.bytesCopied(60);
  progress.bytesCopied(40);
  progress.bytesCopied(150);
  EXPECT_EQ(shown().bytes, 260);
  progress.folderFilesCopied(2, 300);
  EXPECT_EQ(shown(), (Shown{"Updating mirror", K::Copying, 0, 0, 3, 3, 310, 310}));
  progress.actionDone(actions[3]);
  EXPECT_EQ(shown(), (Shown{"Updating mirror", K::Copying, 0, 0, 3, 3, 310, 310}));

  EXPECT_EQ(log(), "Executing : \n");
}

// Saving history counts the versions the actions save, out of the mirror's scan: a file copied
// again after an unfinished run saves nothing, so it is neither counted nor waited for.
TEST_F(RunProgressTest, SavingHistoryCountsOnlyTheVersionsSaved) {
  using K = PhaseKind;
  std::vector<Action> actions = {MakeAction(ActionKind::Delete, u"\\old"),
                                 MakeAction(ActionKind::Replace, u"\\gone.txt"),
                                 MakeAction(ActionKind::Add, u"\\new.txt")};
  actions[0].savesVersion = true;

  progress.startVersionSaves(actions, mirror);
  EXPECT_EQ(shown(), (Shown{"Saving history", K::Copying, 0, 0, 0, 3, 0, 6}));
  progress.actionDone(actions[0]);
  EXPECT_EQ(shown(), (Shown{"Saving history", K::Copying, 0, 0, 3, 3, 6, 6}));
  progress.endPhase();
  EXPECT_EQ(log(), "Saving copy of modified or removed data...\n");
}

// Whatever work a phase has, the line counts it: never "0/0" while something is done.
TEST_F(RunProgressTest, EachKindOfWorkHasItsOwnCount) {
  using K = PhaseKind;
  struct Case {
    const char* what;
    std::vector<Action> actions;
    Shown atStart;
  };
  const std::vector<Case> cases = {
      {"deletions alone keep their count to the end",
       {MakeAction(ActionKind::Delete, u"\\gone.txt")},
       {"Deleting from mirror", K::Entries, 0, 1, 0, 0, 0, 0}},
      // Folders without files (empty\, empty\inner\ and bare\) are entries to create.
      {"folders without files",
       {MakeAction(ActionKind::Add, u"\\empty"), MakeAction(ActionKind::Add, u"\\bare")},
       {"Updating mirror", K::Entries, 0, 3, 0, 0, 0, 0}},
      {"nothing to do", {}, {"Updating mirror", K::Plain, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    progress.startMirrorUpdate(c.actions, source, mirror);
    EXPECT_EQ(shown(), c.atStart);
    for (const Action& action : c.actions) progress.actionDone(action);
    Shown atEnd = c.atStart;
    atEnd.entries = atEnd.totalEntries;
    EXPECT_EQ(shown(), atEnd);
  }
}

// The content check counts towards the files and bytes it is to read; a side's bytes as they
// are read, settled when the file is done with, read whole or not. Nothing to read: the
// phase's name alone.
TEST_F(RunProgressTest, TheContentCheckCountsTowardsWhatItIsToRead) {
  using K = PhaseKind;
  progress.startContentCheck(CopyAmount{2, 30});
  EXPECT_EQ(shown(), (Shown{"Comparing contents", K::Copying, 0, 0, 0, 2, 0, 30}));
  progress.bytesCopied(10);
  EXPECT_EQ(shown(), (Shown{"Comparing contents", K::Copying, 0, 0, 0, 2, 10, 30}));
  progress.fileCompared(20);
  progress.bytesCopied(3);  // the second file's source cannot be read to its end
  progress.fileCompared(10);
  EXPECT_EQ(shown(), (Shown{"Comparing contents", K::Copying, 0, 0, 2, 2, 30, 30}));

  progress.startContentCheck(CopyAmount{});
  EXPECT_EQ(shown(), (Shown{"Comparing contents", K::Plain, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log().rfind("Comparing contents... ", 0), 0u) << log();
}

// Retention learns what it deletes once it has chosen; the flush at the end is a phase of its
// own, with no line in the log, so that the status line does not stay on the retention.
TEST_F(RunProgressTest, RetentionCountsWhatItChoseAndTheFlushHasItsOwnPhase) {
  using K = PhaseKind;
  progress.startPhase(RunPhase::ApplyingRetention);
  EXPECT_EQ(shown(), (Shown{"Applying retention", K::Plain, 0, 0, 0, 0, 0, 0}));
  progress.entriesToDo(0);
  EXPECT_EQ(shown(), (Shown{"Applying retention", K::Plain, 0, 0, 0, 0, 0, 0}));
  progress.entriesToDo(3);
  progress.entryDone();
  progress.entryDone();
  EXPECT_EQ(shown(), (Shown{"Applying retention", K::Entries, 2, 3, 0, 0, 0, 0}));

  progress.startPhase(RunPhase::Flushing);
  EXPECT_EQ(shown(), (Shown{"Flushing to disk", K::Plain, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log(), "Applying retention policy\n");
}

}  // namespace
}  // namespace tessaleaf
