// A destination that turns flushes down (store_flush.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::Follows;
using testing::LogText;
using testing::NamesIn;

using StoreFlushTest = testing::BackupRunFixture;

// A store on a share or a driver that turns every flush down: each run used to save its
// versions, stop with "Error : sync failed" before changing the mirror, and do it again on
// every later run. Now the run goes on and says it once.
TEST_F(StoreFlushTest, ADestinationThatRefusesFlushesIsNamedOnceAndTheRunGoesOn) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  platform.refuseFlushes("Incorrect function.");
  const int flushesBefore = platform.flushes();

  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  const std::string warning =
      "Warning : the destination refused a flush to disk (Incorrect function.): what a run "
      "wrote is on disk only once the destination writes it out by itself";
  const std::vector<std::string> output = lines();
  EXPECT_EQ(std::count(output.begin(), output.end(), warning), 1) << console;
  EXPECT_GE(platform.flushes() - flushesBefore, 3);  // versions, mirror, log: each still asked
  // Said before the mirror changes: the saved versions were the first flush.
  EXPECT_TRUE(Follows(output, warning, "Executing : ")) << console;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "changed a");
  // The warning is in the run's archived log too.
  std::string logs;
  for (const std::string& name : NamesIn(temp.path(u"dst\\logs"))) {
    logs += LogText(temp.path(u"dst\\logs\\") + FromUtf8(name));
  }
  EXPECT_NE(logs.find(warning), std::string::npos);
  // The run counts as finished: the next one re-copies nothing.
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(console.find("REPLACE"), std::string::npos) << console;
}

}  // namespace
}  // namespace tessaleaf
