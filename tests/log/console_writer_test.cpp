#include "log/console_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "log/logger.h"
#include "platform/console_text.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ReadTestFile;

// Standard output whose reader has stopped (a paused pager): a write waits until `open`.
class StoppedReaderPlatform : public ForwardingPlatform {
 public:
  void writeStdout(std::string_view text) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    console_.append(text);
  }
  void flushStdout() override {}

  void waitUntilAWriteWaits() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::string console() {
    std::lock_guard<std::mutex> lock(mutex_);
    return console_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  std::string console_;
};

// A pipe whose reader stopped reading once held the log back while the run went on: the log
// then named fewer changes than the mirror held. The file must keep up whatever the console
// does.
TEST(ConsoleWriterTest, AStoppedReaderHoldsBackNeitherTheWritersNorTheLogFile) {
  StoppedReaderPlatform platform;
  ScopedPlatform scoped(platform);
  std::string expected;
  {
    Logger logger;
    logger.writeLine("first");
    platform.waitUntilAWriteWaits();
    expected = "first\n";
    for (int i = 0; i < 1000; ++i) {
      const std::string line = "ADD \\file" + std::to_string(i) + "\n";
      expected += line;
      logger.write(line);
    }
    logger.waitUntilWritten();  // returns although the console takes nothing
    EXPECT_EQ(ReadTestFile(logger.logFilePath()).size(),
              expected.size() + (NativeConsoleEncoding() == ConsoleEncoding::Utf8 ? 0 : 1001));
    EXPECT_EQ(platform.console(), "");
    platform.open();
    logger.waitUntilShown();
    EXPECT_EQ(platform.console(), expected);
  }
}

// Held text is bounded: past the limit, entries are counted into one notice in their place.
TEST(ConsoleWriterTest, PastTheLimitEntriesAreLeftOutWithOneNotice) {
  StoppedReaderPlatform platform;
  {
    ConsoleWriter writer(platform, 10);
    writer.push("a\n");
    platform.waitUntilAWriteWaits();
    for (int i = 0; i < 10; ++i) writer.push("bbbb\n");
    platform.open();
    writer.waitUntilShown();
    writer.push("c\n");
    writer.finish();
  }
  EXPECT_EQ(platform.console(), "a\nbbbb\nbbbb\n" + LeftOutNotice(8) + "c\n");
}

// A standard output that is gone (a closed pipe) loses its text and nothing else: pushing,
// waiting and finishing all return.
TEST(ConsoleWriterTest, TextPushedAfterTheEndIsDroppedAndNothingWaits) {
  ForwardingPlatform platform;
  ConsoleWriter writer(platform);
  writer.finish();
  writer.push("late\n");
  writer.waitUntilShown();
  writer.finish();
}

}  // namespace
}  // namespace tessaleaf
