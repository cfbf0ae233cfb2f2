// What a run's copies tell as they go (run_copy_sink.cpp).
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

using RunCopySinkTest = testing::BackupRunFixture;

// A file whose named streams the destination cannot hold (FAT, exFAT) is in the mirror with
// all its data, and the line says what was left behind: a copy error, since part of what the
// file held is not backed up. An encrypted file written unencrypted lost nothing: a warning.
// Both for a file copied alone and for one of a new folder's files.
TEST_F(RunCopySinkTest, ACopyThatCouldNotKeepStreamsOrEncryptionSaysSoOnce) {
  struct Case {
    CopyShortfall shortfall;
    std::string detail;
    std::string reason;  // the line after the file's name
    RunOutcome outcome;
  };
  const Case cases[] = {
      {CopyShortfall::StreamsNotKept, "Zone.Identifier, notes",
       "   COPY ERROR : # : the destination cannot hold its alternate data streams "
       "(Zone.Identifier, notes): only its data was copied",
       RunOutcome::CompletedWithFailures},
      {CopyShortfall::Decrypted, "",
       "Warning : # : copied unencrypted, the destination cannot encrypt it",
       RunOutcome::Completed},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ++round;
    const std::string folder = "new" + std::to_string(round);
    AddFile(temp.path(), u"src\\alone" + FromUtf8(std::to_string(round)) + u".txt", "alone");
    AddFile(temp.path(), u"src\\" + FromUtf8(folder) + u"\\inside.txt", "inside");
    platform.shortCopiesEndingWith(u".txt", c.shortfall, c.detail);

    EXPECT_EQ(run(settings()), c.outcome) << console;
    const std::vector<std::string> output = lines();
    const std::string alone = "\\alone" + std::to_string(round) + ".txt";
    const std::string inside = "\\" + folder + "\\inside.txt";
    auto line = [&](const std::string& name) {
      std::string text = c.reason;
      text.replace(text.find('#'), 1, name);
      return text;
    };
    EXPECT_TRUE(Follows(output, "ADD " + alone, line(alone))) << console;
    EXPECT_TRUE(Follows(output, "ADD \\" + folder, line(inside))) << console;
    EXPECT_EQ(std::count(output.begin(), output.end(), line(alone)), 1) << console;
    EXPECT_EQ(testing::ReadTestFile(mirror() + FromUtf8(alone)), "alone");
    EXPECT_EQ(testing::ReadTestFile(mirror() + FromUtf8(inside)), "inside");
    // The data is in place, so nothing is copied again until the file changes.
    EXPECT_EQ(run(settings()), RunOutcome::Completed);
    EXPECT_EQ(console.find("ADD"), std::string::npos) << console;
  }
}

}  // namespace
}  // namespace tessaleaf
