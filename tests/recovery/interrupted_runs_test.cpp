#include "recovery/interrupted_runs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "recovery/log_claim.h"
#include "store/backup_store.h"
#include "store/layout.h"
#include "support/console_capture.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ConsoleCapturePlatform;
using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

const Timestamp kCutRun{2024, 3, 4, 9, 0, 0, 0};      // 2024-03-04T090000+0000
const Timestamp kThisRun{2024, 3, 5, 14, 25, 30, 0};  // 2024-03-05T142530+0000

// Temporary logs live in a folder of the test's own; removing a claim can be refused, as Windows
// refuses it while another run of the same user reads that claim.
class ClaimsPlatform : public ConsoleCapturePlatform {
 public:
  explicit ClaimsPlatform(std::u16string folder) : folder_(std::move(folder)) {}
  std::u16string temporaryLogFolder(std::u16string_view) override { return folder_; }
  void removeFile(const std::u16string& path) override {
    if (refuseClaimRemoval && path.ends_with(u".store")) {
      throw FileSystemError("remove", path, "Sharing violation");
    }
    ConsoleCapturePlatform::removeFile(path);
  }
  bool refuseClaimRemoval = false;

 private:
  std::u16string folder_;
};

class InterruptedRunsTest : public ::testing::Test {
 protected:
  InterruptedRunsTest() { NativePlatform().createFolders(MirrorOfRun(root, kCutRun).path()); }

  std::string console() {
    logger.waitUntilShown();
    return platform.console();
  }

  TempFolder temp;
  const std::u16string root = temp.path(u"dest");
  const std::u16string logs = temp.path(u"tmp");
  ClaimsPlatform platform{logs};
  ScopedPlatform scoped{platform};
  Logger logger;
};

// Two backups of one user at once (two stores, one temporary folder): the other run reads this
// store's claim at the moment this run removes it. The log is archived all the same, the run
// goes on, and the next run finds the log archived and archives nothing twice.
TEST_F(InterruptedRunsTest, AClaimThatCannotBeRemovedNowStopsNothing) {
  const std::u16string log = logs + u"\\log_0123.txt";
  WriteTestFile(log, "Destination sub-folder : latest_2024-03-04T090000+0000\n");
  LogClaim claim(log, root, std::nullopt, kCutRun.toString());
  claim.keep();
  BackupStore store(root, kThisRun, logger);
  platform.refuseClaimRemoval = true;

  EXPECT_NO_THROW(ArchiveInterruptedRunLogs(store, root, std::nullopt, std::nullopt, logger));
  EXPECT_EQ(ReadTestFile(LogOfRun(root, kCutRun).path()),
            "Destination sub-folder : latest_2024-03-04T090000+0000\n");
  EXPECT_EQ(console(), "Log of an interrupted run archived : log_2024-03-04T090000+0000.txt\n");

  platform.refuseClaimRemoval = false;
  EXPECT_NO_THROW(ArchiveInterruptedRunLogs(store, root, std::nullopt, std::nullopt, logger));
  EXPECT_EQ(console(), "Log of an interrupted run archived : log_2024-03-04T090000+0000.txt\n");
  EXPECT_TRUE(ClaimsOnStore(root, std::nullopt).empty());
}

}  // namespace
}  // namespace tessaleaf
