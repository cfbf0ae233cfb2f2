#include "progress/status_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "log/logger.h"
#include "progress/progress_meter.h"
#include "support/forwarding_platform.h"

namespace tessaleaf {
namespace {

// Clock ticks are 100 ns, so a millisecond is 10,000 of them and the gap between redraws comes to
// 2,000,000.
constexpr std::int64_t kMillisecond = 10'000;
constexpr std::int64_t kGap = 200 * kMillisecond;

// A console on which standard output and standard error show together, recorded as the one
// byte stream a terminal would get: a rewrite of the error line is "\r" + text + "\x1b[K".
class ConsolePlatform : public ForwardingPlatform {
 public:
  StreamTarget output = StreamTarget::Console;
  StreamTarget error = StreamTarget::Console;
  int width = 40;
  // Atomic because the display's own thread may read the clock while the test moves it on. The
  // three settings above are plain fields, so set them before anything that starts a thread.
  std::atomic<std::int64_t> now{1};

  // Returns a copy made under the lock, so the caller can walk through it while another thread
  // goes on appending.
  std::string stream() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_;
  }
  std::string stdoutBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stdout_;
  }
  int rewrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rewrites_;
  }

  bool isConsole(StandardStream stream) override {
    return streamTarget(stream) == StreamTarget::Console;
  }
  StreamTarget streamTarget(StandardStream stream) override {
    return stream == StandardStream::Output ? output : error;
  }
  int errorConsoleWidth() override { return width; }
  void rewriteErrorLine(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_ += "\r" + std::string(text) + "\x1b[K";
    ++rewrites_;
  }
  void writeStdout(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.append(text);
    stdout_.append(text);
  }
  void flushStdout() override {}
  ClockTime clockTicks() override { return ClockTime{now}; }

 private:
  mutable std::mutex mutex_;
  std::string stream_;
  std::string stdout_;
  int rewrites_ = 0;
};

// What a terminal shows after `stream`: carriage return, line feed and erase-to-end-of-line
// are obeyed, every other byte takes one column.
std::vector<std::string> Screen(const std::string& stream) {
  // Starts with one empty row and gains another at each line feed, so a stream ending in "\n"
  // gives a final "". That last element is the row the cursor stands on.
  std::vector<std::string> lines{""};
  std::size_t column = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    // Fetched anew on each pass, since emplace_back below may move the rows and leave an older
    // reference dangling.
    std::string& line = lines.back();
    // Must be tested before the plain bytes, or the escape sequence would take up three columns.
    // For "abcdef\rXY\x1b[K" the column is 2 when the erase comes, so the row is cut to "XY".
    if (stream.compare(i, 3, "\x1b[K") == 0) {
      line.resize(column);
      // Skips two bytes here and the third through the loop's own step.
      i += 2;
    } else if (stream[i] == '\r') {
      column = 0;
    } else if (stream[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      // After a carriage return the old text is still there and is overwritten byte by byte; what
      // lies beyond the new text stays until an erase.
      if (column < line.size()) {
        line[column] = stream[i];
      } else {
        line.resize(column, ' ');
        line.push_back(stream[i]);
      }
      ++column;
    }
  }
  return lines;
}

TEST(StatusLineScreenTest, OutputLinesEndUpAloneOnTheScreenAndTheLineBelowThem) {
  ConsolePlatform console;
  std::string status = "Copying : 1/3 files";
  // `status` is captured by reference, so assigning to it later changes what the next drawing
  // shows. The gap is counted from the last drawing: the two half gaps below add up to one full
  // gap, and that makes the final refresh draw.
  StatusLine line(console, [&](std::size_t width) { return StatusDrawing{status.substr(0, width), 1}; },
                  kGap);
  line.refresh();
  EXPECT_EQ(Screen(console.stream()), (std::vector<std::string>{"Copying : 1/3 files"}));

  console.now += kGap;
  line.writeOutput("ADD \\a\n");
  EXPECT_EQ(Screen(console.stream()),
            (std::vector<std::string>{"ADD \\a", "Copying : 1/3 files"}));

  // Within the gap the line is cleared for the output but left for the next refresh.
  status = "Copying : 2/3 files";
  console.now += kGap / 2;
  line.writeOutput("ADD \\b\n");
  EXPECT_EQ(Screen(console.stream()), (std::vector<std::string>{"ADD \\a", "ADD \\b", ""}));
  line.refresh();
  EXPECT_EQ(Screen(console.stream()), (std::vector<std::string>{"ADD \\a", "ADD \\b", ""}));
  console.now += kGap / 2;
  line.refresh();
  EXPECT_EQ(Screen(console.stream()),
            (std::vector<std::string>{"ADD \\a", "ADD \\b", "Copying : 2/3 files"}));

  // Closing takes the status off the screen, yet output written afterwards still goes through.
  line.close();
  line.writeOutput("Done\n");
  EXPECT_EQ(Screen(console.stream()), (std::vector<std::string>{"ADD \\a", "ADD \\b", "Done", ""}));
  EXPECT_EQ(console.stdoutBytes(), "ADD \\a\nADD \\b\nDone\n");
}

// The number beside the text tells a new phase from new counts. While it stays 1, a refresh after
// half a gap is held back; when it turns 2, the same moment is enough to draw.
TEST(StatusLineScreenTest, ANewPhaseIsDrawnAtOnceNewCountsOnlyAfterTheGap) {
  ConsolePlatform console;
  StatusDrawing status{"Scanning source : 10 entries", 1};
  StatusLine line(console, [&](std::size_t) { return status; }, kGap);
  line.refresh();
  status.text = "Scanning source : 20 entries";
  console.now += kGap / 2;
  line.refresh();
  EXPECT_EQ(Screen(console.stream()), (std::vector<std::string>{"Scanning source : 10 entries"}));
  status = StatusDrawing{"Scanning destination : 5 entries", 2};
  line.refresh();
  EXPECT_EQ(Screen(console.stream()),
            (std::vector<std::string>{"Scanning destination : 5 entries"}));
  status.text = "Scanning destination : 9 entries";
  // A full gap is needed again here, because the early drawing of the new phase restarted the
  // wait.
  console.now += kGap;
  line.refresh();
  EXPECT_EQ(Screen(console.stream()),
            (std::vector<std::string>{"Scanning destination : 9 entries"}));
}

TEST(StatusLineScreenTest, AnUnfinishedOutputLineStaysInFrontOfTheStatus) {
  ConsolePlatform console;
  StatusLine line(
      console, [](std::size_t width) { return StatusDrawing{std::string("12 entries").substr(0, width), 1}; },
      kGap);
  // Leaves the cursor at column 19. A rewrite begins with "\r", so it has to repeat these 19
  // characters to keep them on the screen.
  line.writeOutput("Scanning source... ");
  console.now += kGap;
  line.refresh();
  EXPECT_EQ(Screen(console.stream()),
            (std::vector<std::string>{"Scanning source... 12 entries"}));
  console.now += kGap;
  // The rest of the line must land at column 19, where the status was, and not after it.
  line.writeOutput("0.5s\n");
  line.close();
  EXPECT_EQ(Screen(console.stream()), (std::vector<std::string>{"Scanning source... 0.5s", ""}));
}

// A terminal may wrap once its last column is filled, and "\r" would then return to the wrong row.
// Of 12 columns 11 are therefore offered, which cuts the text to "Updating mi".
TEST(StatusLineScreenTest, TheStatusIsCutToTheWidthLeavingTheLastColumnFree) {
  ConsolePlatform console;
  console.width = 12;
  std::size_t askedWidth = 0;
  StatusLine line(console, [&](std::size_t width) {
    askedWidth = width;
    return StatusDrawing{std::string("Updating mirror : 1/2 files").substr(0, width), 1};
  }, kGap);
  line.refresh();
  EXPECT_EQ(askedWidth, 11u);
  EXPECT_EQ(Screen(console.stream()), (std::vector<std::string>{"Updating mi"}));

  // After an unfinished line only the columns left are offered; too few, and nothing is drawn.
  line.writeOutput("Saving... ");
  console.now += kGap;
  line.refresh();
  EXPECT_EQ(Screen(console.stream()), (std::vector<std::string>{"Saving... "}));
}

TEST(StatusLineScreenTest, AnUnknownWidthIsTakenAsEightyColumns) {
  ConsolePlatform console;
  console.width = 0;
  std::size_t askedWidth = 0;
  StatusLine line(console, [&](std::size_t width) {
    askedWidth = width;
    return StatusDrawing{"x", 1};
  }, kGap);
  line.refresh();
  EXPECT_EQ(askedWidth, 79u);
}

TEST(StatusLineScreenTest, OutputElsewhereIsWrittenUntouched) {
  // Standard output redirected to a file while standard error is the console: the status line
  // is still drawn, but output bytes never clear or move it.
  ConsolePlatform console;
  console.output = StreamTarget::Other;
  StatusLine line(console, [](std::size_t) { return StatusDrawing{"status", 1}; }, kGap);
  line.refresh();
  const int drawn = console.rewrites();
  line.writeOutput("Scanning source... ");
  line.writeOutput("0.1s\n");
  EXPECT_EQ(console.rewrites(), drawn);
  EXPECT_EQ(console.stdoutBytes(), "Scanning source... 0.1s\n");
}

// Without a status on the screen there is nothing to clear, so neither the output nor close() may
// add control bytes to the stream.
TEST(StatusLineScreenTest, AnEmptyStatusDrawsNothing) {
  ConsolePlatform console;
  StatusLine line(console, [](std::size_t) { return StatusDrawing{}; }, kGap);
  line.refresh();
  line.writeOutput("line\n");
  line.close();
  EXPECT_EQ(console.rewrites(), 0);
  EXPECT_EQ(console.stream(), "line\n");
}

// `tessaleaf src dst | tee log` at a terminal: tee writes the output lines onto the console
// the status line is drawn on, behind its back, and the two garbled each other. A line is drawn
// only where no output line can reach its console but through it.
TEST(StatusLineWantedTest, OnlyWhereNoOutputLineCanReachTheConsoleBehindIt) {
  struct Case {
    StreamTarget output;
    StreamTarget error;
    bool wanted;
  };
  const Case cases[] = {
      {StreamTarget::Console, StreamTarget::Console, true},  // a plain terminal
      {StreamTarget::Other, StreamTarget::Console, true},    // > file, > /dev/null
      {StreamTarget::Pipe, StreamTarget::Console, false},    // | tee log, | less
      {StreamTarget::Console, StreamTarget::Other, false},   // 2> file
      {StreamTarget::Console, StreamTarget::Pipe, false},    // 2>&1 | tee log
      {StreamTarget::Other, StreamTarget::Other, false},     // a scheduler, no console at all
      {StreamTarget::Pipe, StreamTarget::Pipe, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "output " << static_cast<int>(c.output) << ", error "
                                      << static_cast<int>(c.error));
    ConsolePlatform console;
    console.output = c.output;
    console.error = c.error;
    EXPECT_EQ(StatusLineWanted(console), c.wanted);
  }
}

// The whole chain: a logger's lines pass through the display unchanged, the screen ends with
// the same lines, and nothing is left of the status line once the display is gone.
TEST(ProgressDisplayTest, TheScreenEndsWithTheOutputLinesAlone) {
  ConsolePlatform console;
  // The logger is given no platform of its own, so the console has to be installed before the
  // logger writes.
  ScopedPlatform installed(console);
  Logger logger;
  ProgressMeter meter(console);
  std::string logFile;
  {
    // The inner block ends the display's life before the logger's and the meter's, and "after" is
    // then written with no display in between.
    ProgressDisplay display(console, logger, meter);
    meter.startCopying("Updating mirror", 3, 300);
    logger.writeLine("Executing : ");
    for (const char* name : {"ADD \\a", "ADD \\b", "ADD \\c"}) {
      logger.writeLine(name);
      meter.addCopied(1, 100);
      // Lines may reach the console later than writeLine returns. Waiting here has the line shown
      // before the clock moves on.
      logger.waitUntilShown();
      console.now += kGap;
      // The display's own thread refreshes too; let it run at least once.
    }
    logger.write("Done in ");
    logger.writeLine("1.000000s");
    logger.waitUntilShown();
  }
  logger.writeLine("after");
  logger.waitUntilShown();
  // Without this the test would also pass if the status line had never been drawn.
  EXPECT_GT(console.rewrites(), 0);
  EXPECT_EQ(console.stdoutBytes(),
            "Executing : \nADD \\a\nADD \\b\nADD \\c\nDone in 1.000000s\nafter\n");
  EXPECT_EQ(Screen(console.stream()),
            (std::vector<std::string>{"Executing : ", "ADD \\a", "ADD \\b", "ADD \\c",
                                      "Done in 1.000000s", "after", ""}));
}

}  // namespace
}  // namespace tessaleaf
