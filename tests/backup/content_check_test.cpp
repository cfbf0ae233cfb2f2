// The content check (content_check.cpp): what it reads, what it finds, and the counts the status
// line shows while it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "progress/progress_meter.h"
#include "support/scan_tree.h"

namespace tessaleaf {
namespace {

using testing::AddFile;

using ContentCheckTest = testing::BackupRunFixture;

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The status line of --verify-source and --compare-contents showed only the files read so far,
// with no total and no time left. The files to read are known before the first is read: the
// line counts files and bytes towards them (each file read on both sides), the bytes of each
// side as it is read, and a file that cannot be read still counts as done with.
TEST_F(ContentCheckTest, TheReadsCountTowardsTheFilesAndBytesToRead) {
  const std::vector<std::int64_t> sizes = {10, 300, 5};
  AddFile(temp.path(), u"src\\a.txt", std::string(10, 'a'));
  AddFile(temp.path(), u"src\\docs\\b.bin", std::string(300, 'b'));
  AddFile(temp.path(), u"src\\docs\\c.txt", std::string(5, 'c'));
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  // Another content at the same size and time: only reading it tells.
  AddFile(temp.path(), u"src\\docs\\b.bin", std::string(300, 'B'));

  for (const bool verifyOnly : {true, false}) {
    SCOPED_TRACE(verifyOnly ? "--verify-source" : "--compare-contents");
    Settings checked = settings();
    checked.compareContents = true;
    checked.verifySource = verifyOnly;
    checked.dryRun = verifyOnly;
    ProgressMeter meter(platform);
    platform.readMeterAtHashes(&meter, verifyOnly ? u"\\c.txt" : u"");
    const std::size_t earlier = platform.meterReadings().size();

    // The verification finds what differs; the backup copies it again.
    EXPECT_EQ(run(checked, &meter),
              verifyOnly ? RunOutcome::CompletedWithFailures : RunOutcome::Completed);
    EXPECT_TRUE(Holds(lines(), "   CONTENT DIFFERS : \\docs\\b.bin")) << console;
    EXPECT_EQ(Holds(lines(), "REPLACE \\docs\\b.bin"), !verifyOnly) << console;

    const std::vector<ProgressReading> readings(platform.meterReadings().begin() + earlier,
                                                platform.meterReadings().end());
    // Two reads a file, the unreadable source of c.txt alone with none after it.
    ASSERT_EQ(readings.size(), verifyOnly ? 5u : 6u);
    std::vector<std::int64_t> firstSides;
    for (std::size_t i = 0; i < readings.size(); ++i) {
      const ProgressReading& reading = readings[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(reading.phase, "Comparing contents");
      EXPECT_EQ(reading.kind, PhaseKind::Copying);
      EXPECT_EQ(reading.totalFiles, 3);
      EXPECT_EQ(reading.totalBytes, 2 * (10 + 300 + 5));
      EXPECT_EQ(reading.files, static_cast<std::int64_t>(i / 2));
      // Before a file's mirror is read, its source's bytes are counted; once both are read,
      // the file is counted with both sides' bytes.
      if (i % 2 == 1) firstSides.push_back(reading.bytes - readings[i - 1].bytes);
      if (i % 2 == 0 && i > 0) {
        EXPECT_EQ(reading.bytes - readings[i - 2].bytes, 2 * firstSides.back());
      }
    }
    std::sort(firstSides.begin(), firstSides.end());
    std::vector<std::int64_t> expected = sizes;
    std::sort(expected.begin(), expected.end());
    if (verifyOnly) expected.erase(std::find(expected.begin(), expected.end(), 5));
    EXPECT_EQ(firstSides, expected);
    if (verifyOnly) {
      EXPECT_TRUE(Holds(lines(), "   READ ERROR : \\docs\\c.txt : Access is denied.")) << console;
    }
  }
}

}  // namespace
}  // namespace tessaleaf
