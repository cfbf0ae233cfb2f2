// Saving history (history_phase.cpp): a version that cannot be saved holds its change
// back, and the counts of the saves.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "progress/progress_meter.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::Follows;
using testing::NamesIn;

using HistoryPhaseTest = testing::BackupRunFixture;

TEST_F(HistoryPhaseTest, AVersionThatCouldNotBeSavedHoldsItsChangeBack) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string previousRun = mirror().substr(mirror().rfind(u"latest_") + 7);
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  platform.refuseCopiesEndingWith(u"\\history\\" + previousRun + u"\\a.txt");

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  EXPECT_TRUE(
      Follows(lines(), "REPLACE \\a.txt", "   SKIPPED : previous version could not be saved"))
      << console;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "a");

  // Nothing stands in the way any more: the next run saves the old version and replaces it.
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "changed a");
}

// After a case-only rename, the removal of Docs and the addition of docs concern one folder
// of a mirror that ignores case: when Docs could not be saved, neither may run.
TEST_F(HistoryPhaseTest, ACaseOnlyRenameWhoseOldVersionWasNotSavedIsHeldBackWhole) {
  platform.volumeTraits(VolumeTraits{1, NameCase::Insensitive});
  AddFile(temp.path(), u"src\\Docs\\notes.txt", "old notes");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string previousRun = mirror().substr(mirror().rfind(u"latest_") + 7);
  NativePlatform().removeAll(temp.path(u"src\\Docs"));
  AddFile(temp.path(), u"src\\docs\\notes.txt", "new notes", testing::kTestFileTime + 1);
  // The folder cannot be moved, and one file of it cannot be copied.
  platform.refuseMovesEndingWith(u"\\history\\" + previousRun + u"\\Docs");
  platform.refuseCopiesEndingWith(u"\\history\\" + previousRun + u"\\Docs\\notes.txt");

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  EXPECT_TRUE(Follows(lines(), "DELETE \\Docs", "   SKIPPED : previous version could not be saved"))
      << console;
  EXPECT_TRUE(Follows(lines(), "ADD \\docs", "   SKIPPED : previous version could not be saved"))
      << console;
  EXPECT_EQ(NamesIn(mirror()), std::set<std::string>{"Docs"});
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\Docs\\notes.txt"), "old notes");

  // Once Docs can be saved, the rename goes through.
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\docs\\notes.txt"), "new notes");
}

// Saving a whole removed folder into the history by a copy (another volume mounted in the
// store) moves the counts folder by folder too.
TEST_F(HistoryPhaseTest, TheCountsRiseWhileARemovedFolderIsSaved) {
  platform.answerMoves(MoveOutcome::OtherVolume);
  AddFile(temp.path(), u"src\\keep.txt", "k");  // a source left empty would stop the run
  AddFile(temp.path(), u"src\\old\\f.txt", "ff");
  AddFile(temp.path(), u"src\\old\\a\\1.txt", "111");
  AddFile(temp.path(), u"src\\old\\b\\2.txt", "2222");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  NativePlatform().removeAll(temp.path(u"src\\old"));
  ProgressMeter meter(platform);
  platform.readMeterAtCopies(&meter, u"");

  EXPECT_EQ(run(settings(), &meter), RunOutcome::Completed);

  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
  for (const ProgressReading& reading : platform.meterReadings()) {
    EXPECT_EQ(reading.phase, "Saving history");
    EXPECT_EQ(reading.totalFiles, 3);
    EXPECT_EQ(reading.totalBytes, 9);
    counts.emplace_back(reading.files, reading.bytes);
  }
  EXPECT_EQ(counts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 2}, {2, 5}}));
}

}  // namespace
}  // namespace tessaleaf
