/*
 * Pins down the exact wording of the one-line progress status. Readings are built by hand, so no
 * meter, clock or console takes part and the elapsed time is whatever a case says. Tables pass a
 * reading and a width to StatusText and compare the whole string, with room to spare at first and
 * then with the width shrinking to zero. Byte and duration formatting is checked apart, at its
 * limits.
 */
#include "progress/status_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ticks.h"

namespace tessaleaf {
namespace {

constexpr std::int64_t kSecond = kTicksPerSecond;

// The five numbers share one type, so a swapped pair still compiles: each done count comes before
// its total, files before bytes, elapsed ticks last.
ProgressReading Copying(std::int64_t files, std::int64_t totalFiles, std::int64_t bytes,
                        std::int64_t totalBytes, std::int64_t elapsed) {
  ProgressReading reading;
  reading.phase = "Updating mirror";
  reading.kind = PhaseKind::Copying;
  reading.files = files;
  reading.totalFiles = totalFiles;
  reading.bytes = bytes;
  reading.totalBytes = totalBytes;
  reading.elapsedTicks = elapsed;
  return reading;
}

// A scan has no total to work towards, so a rate is the most it can show: 52000 entries in 4 s
// give 13000/s.
ProgressReading Counting(std::int64_t entries, std::int64_t elapsed) {
  ProgressReading reading;
  reading.phase = "Scanning source";
  reading.kind = PhaseKind::Counting;
  reading.entries = entries;
  reading.elapsedTicks = elapsed;
  return reading;
}

// With a total, a time left can be told: 400 of 4000 in 20 s is 20/s, so the other 3600 need 180
// s.
ProgressReading Entries(std::int64_t done, std::int64_t total, std::int64_t elapsed) {
  ProgressReading reading;
  reading.phase = "Deleting from mirror";
  reading.kind = PhaseKind::Entries;
  reading.entries = done;
  reading.totalEntries = total;
  reading.elapsedTicks = elapsed;
  return reading;
}

TEST(StatusTextTest, WideConsoleShowsEveryPart) {
  struct Case {
    const char* what;
    ProgressReading reading;
    std::string expected;
  };
  constexpr std::int64_t MB = 1024 * 1024;
  // Zero done and zero total differ. With 0 of 1000 bytes the rate reads 0 B/s and there is no
  // time left to work out; with a total of 0 bytes the files take over, 50 in 5 s giving 10
  // files/s and 15 s for the other 150. In the hours case 1 MB took 100 s, so 99 MB need 9900 s.
  const std::vector<Case> cases = {
      {"before the first phase", ProgressReading{}, ""},
      {"plain phase", [] {
         ProgressReading r;
         r.phase = "Applying retention";
         r.elapsedTicks = 5 * kSecond;
         return r;
       }(),
       "Applying retention"},
      {"scan under a second has no rate yet", Counting(420, kSecond / 2),
       "Scanning source : 420 entries"},
      {"scan with its rate", Counting(52000, 4 * kSecond), "Scanning source : 52000 entries, 13000/s"},
      {"copy under a second: counts only", Copying(3, 10, 512, 4096, kSecond / 10),
       "Updating mirror : 3/10 files, 512 B/4.0 KB"},
      // A quarter of the bytes in 10 s: 30 s left, at 2.5 MB/s.
      {"copy with rate and time left", Copying(100, 400, 25 * MB, 100 * MB, 10 * kSecond),
       "Updating mirror : 100/400 files, 25.0 MB/100.0 MB, 2.5 MB/s, 0:30 left"},
      // No bytes to copy (empty files): the files tell the time left.
      {"empty files go by files", Copying(50, 200, 0, 0, 5 * kSecond),
       "Updating mirror : 50/200 files, 0 B/0 B, 10 files/s, 0:15 left"},
      {"nothing done yet: no time left", Copying(0, 200, 0, 1000, 5 * kSecond),
       "Updating mirror : 0/200 files, 0 B/1000 B, 0 B/s"},
      {"all done: no time left", Copying(200, 200, 1000, 1000, 5 * kSecond),
       "Updating mirror : 200/200 files, 1000 B/1000 B, 200 B/s"},
      {"hours left", Copying(1, 100, 1 * MB, 100 * MB, 100 * kSecond),
       "Updating mirror : 1/100 files, 1.0 MB/100.0 MB, 10.2 KB/s, 2:45:00 left"},
      {"entries under a second: count only", Entries(0, 4000, kSecond / 2),
       "Deleting from mirror : 0/4000 entries"},
      // A tenth done in 20 s: 180 s left.
      {"entries with rate and time left", Entries(400, 4000, 20 * kSecond),
       "Deleting from mirror : 400/4000 entries, 20/s, 3:00 left"},
      {"entries all done", Entries(4000, 4000, 20 * kSecond),
       "Deleting from mirror : 4000/4000 entries, 200/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // At 200 columns the longest text here fits whole, so a part is absent because of the reading
    // and not the width.
    EXPECT_EQ(StatusText(c.reading, 200), c.expected);
  }
}

// The time left goes at the pace of whichever measure is further behind, and reads at least a
// second while anything remains: a copy that has done nearly all its bytes in a few big files
// still has its small files ahead of it.
TEST(StatusTextTest, TheTimeLeftFollowsTheSlowerMeasureAndNeverReadsZeroWithWorkLeft) {
  constexpr std::int64_t MB = 1024 * 1024;
  constexpr std::int64_t GB = 1024 * MB;
  struct Case {
    const char* what;
    ProgressReading reading;
    std::string expected;
  };
  // The larger of two estimates is expected, each being the elapsed time times what remains over
  // what is done. With 10 of 100 files and 50 of 100 MB in 10 s, the files ask for 90 s and the
  // bytes for 10 s, so 1:30 shows. A measure with nothing done, or past its total, leaves the
  // other to decide. One byte left at 2 MB/s still reads 0:01.
  const std::vector<Case> cases = {
      // 26,000 small files still to copy after the big ones: by bytes 0:00, by files 1:22.
      {"big files done, small ones left", Copying(19038, 45038, 22 * GB / 10 - MB, 22 * GB / 10,
                                                   60 * kSecond),
       "Updating mirror : 19038/45038 files, 2.2 GB/2.2 GB, 37.5 MB/s, 1:22 left"},
      // A big file in the middle: a third of the bytes in 30 s, no file finished yet.
      {"first file still being copied", Copying(0, 5, 500 * MB, 1500 * MB, 30 * kSecond),
       "Updating mirror : 0/5 files, 500.0 MB/1.5 GB, 16.7 MB/s, 1:00 left"},
      {"files behind the bytes", Copying(10, 100, 50 * MB, 100 * MB, 10 * kSecond),
       "Updating mirror : 10/100 files, 50.0 MB/100.0 MB, 5.0 MB/s, 1:30 left"},
      {"bytes behind the files", Copying(90, 100, 10 * MB, 100 * MB, 10 * kSecond),
       "Updating mirror : 90/100 files, 10.0 MB/100.0 MB, 1.0 MB/s, 1:30 left"},
      // Files that grew since the scan: more bytes than the total, files still to copy.
      {"bytes past their total", Copying(90, 100, 120 * MB, 100 * MB, 90 * kSecond),
       "Updating mirror : 90/100 files, 120.0 MB/100.0 MB, 1.3 MB/s, 0:10 left"},
      {"a moment of work left", Copying(100, 100, 100 * MB - 1, 100 * MB, 50 * kSecond),
       "Updating mirror : 100/100 files, 100.0 MB/100.0 MB, 2.0 MB/s, 0:01 left"},
      {"one entry of many left", Entries(99999, 100000, 10 * kSecond),
       "Deleting from mirror : 99999/100000 entries, 10000/s, 0:01 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StatusText(c.reading, 200), c.expected);
  }
}

TEST(StatusTextTest, NarrowConsoleDropsTheLeastWantedPartsFirst) {
  const ProgressReading reading = Copying(100, 400, 25 * 1024 * 1024, 100 * 1024 * 1024,
                                          10 * kSecond);
  const std::string full = "Updating mirror : 100/400 files, 25.0 MB/100.0 MB, 2.5 MB/s, 0:30 left";
  // Widths sit on both sides of each limit to catch an off-by-one: the full text has 70
  // characters, and 69 already costs it the rate. The byte counts go below 60, the time left below
  // 42 and the file counts below 31. The phase name is then cut to the width itself.
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {full.size(), full},
      {full.size() - 1, "Updating mirror : 100/400 files, 25.0 MB/100.0 MB, 0:30 left"},
      {60, "Updating mirror : 100/400 files, 25.0 MB/100.0 MB, 0:30 left"},
      {59, "Updating mirror : 100/400 files, 0:30 left"},
      {42, "Updating mirror : 100/400 files, 0:30 left"},
      {41, "Updating mirror : 100/400 files"},
      {31, "Updating mirror : 100/400 files"},
      {30, "Updating mirror"},
      {10, "Updating m"},
      {0, ""},
  };
  for (const auto& [width, expected] : cases) {
    SCOPED_TRACE(width);
    const std::string text = StatusText(reading, width);
    EXPECT_EQ(text, expected);
    EXPECT_LE(text.size(), width);
  }
}

// Bytes stay whole up to 1023 and take one decimal from 1024. Hours appear from 3600 s and are not
// folded into days: 90061 s is 25 hours, 1 minute and 1 second. A negative duration reads as zero.
TEST(StatusTextTest, ByteCountsAndDurations) {
  EXPECT_EQ(ByteCountText(0), "0 B");
  EXPECT_EQ(ByteCountText(1023), "1023 B");
  EXPECT_EQ(ByteCountText(1024), "1.0 KB");
  EXPECT_EQ(ByteCountText(1536), "1.5 KB");
  EXPECT_EQ(ByteCountText(5LL * 1024 * 1024 * 1024), "5.0 GB");
  EXPECT_EQ(ByteCountText(3LL * 1024 * 1024 * 1024 * 1024), "3.0 TB");
  EXPECT_EQ(DurationText(0), "0:00");
  EXPECT_EQ(DurationText(59), "0:59");
  EXPECT_EQ(DurationText(61), "1:01");
  EXPECT_EQ(DurationText(3599), "59:59");
  EXPECT_EQ(DurationText(3600), "1:00:00");
  EXPECT_EQ(DurationText(90061), "25:01:01");
  EXPECT_EQ(DurationText(-5), "0:00");
}

}  // namespace
}  // namespace tessaleaf
