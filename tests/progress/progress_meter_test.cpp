#include "progress/progress_meter.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace tessaleaf {
namespace {

TEST(ProgressMeterTest, EachPhaseStartsItsCountsAndClockAfresh) {
  FakeClockPlatform clock(1000);
  ProgressMeter meter(clock);
  EXPECT_EQ(meter.read().phase, "");

  meter.startCounting("Scanning source");
  meter.entryCounter() += 40;
  clock.setClockTicks(1500);
  ProgressReading reading = meter.read();
  EXPECT_EQ(reading.phase, "Scanning source");
  EXPECT_EQ(reading.kind, PhaseKind::Counting);
  EXPECT_EQ(reading.entries, 40);
  EXPECT_EQ(reading.elapsedTicks, 500);

  meter.startCopying("Saving history", 10, 5000);
  meter.addCopied(2, 300);
  meter.addCopied(1, 200);
  clock.setClockTicks(2500);
  reading = meter.read();
  EXPECT_EQ(reading.kind, PhaseKind::Copying);
  EXPECT_EQ(reading.entries, 0);
  EXPECT_EQ(reading.files, 3);
  EXPECT_EQ(reading.bytes, 500);
  EXPECT_EQ(reading.totalFiles, 10);
  EXPECT_EQ(reading.totalBytes, 5000);
  EXPECT_EQ(reading.elapsedTicks, 1000);

  meter.startEntries("Deleting from mirror", 12);
  meter.addEntriesDone(5);
  reading = meter.read();
  EXPECT_EQ(reading.kind, PhaseKind::Entries);
  EXPECT_EQ(reading.entries, 5);
  EXPECT_EQ(reading.totalEntries, 12);
  EXPECT_EQ(reading.files, 0);
  EXPECT_EQ(reading.bytes, 0);

  meter.startPlain("Applying retention");
  reading = meter.read();
  EXPECT_EQ(reading.kind, PhaseKind::Plain);
  EXPECT_EQ(reading.files, 0);
  EXPECT_EQ(reading.totalFiles, 0);
  EXPECT_EQ(reading.entries, 0);
  EXPECT_EQ(reading.totalEntries, 0);
  EXPECT_EQ(reading.elapsedTicks, 0);

  // A clock set back does not make the elapsed time negative.
  clock.setClockTicks(100);
  EXPECT_EQ(meter.read().elapsedTicks, 0);
}

// A big file's copy tells its bytes in pieces: they show at once, and the count of the files it
// belongs to, told when they are done with, settles them, whatever the file's size on disk
// came to (a file that grew or shrank since the scan).
TEST(ProgressMeterTest, BytesOfAFileStillBeingCopiedShowAndAreSettledOnce) {
  FakeClockPlatform clock(0);
  ProgressMeter meter(clock);
  meter.startCopying("Updating mirror", 3, 3000);

  meter.addBytesInProgress(400);
  EXPECT_EQ(meter.read().bytes, 400);
  meter.addBytesInProgress(500);
  ProgressReading reading = meter.read();
  EXPECT_EQ(reading.files, 0);
  EXPECT_EQ(reading.bytes, 900);

  meter.addCopied(1, 1000);  // the file as the scan saw it
  reading = meter.read();
  EXPECT_EQ(reading.files, 1);
  EXPECT_EQ(reading.bytes, 1000);

  // A file that grew while copied: more written than the scan saw, then settled to the scan's.
  meter.addBytesInProgress(1200);
  EXPECT_EQ(meter.read().bytes, 2200);
  meter.addCopied(1, 1000);
  EXPECT_EQ(meter.read().bytes, 2000);

  // Pieces told and then a new phase: none of them carries over.
  meter.addBytesInProgress(300);
  meter.startCopying("Saving history", 1, 1000);
  meter.addCopied(1, 1000);
  reading = meter.read();
  EXPECT_EQ(reading.files, 1);
  EXPECT_EQ(reading.bytes, 1000);
}

}  // namespace
}  // namespace tessaleaf
