#include "log/logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log_file.h"
#include "paths/text.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"

namespace tessaleaf {

// Reaches into a `Logger` to produce what the public interface cannot produce on demand.
class LoggerTestPeer {
 public:
  // Runs the worker's consumer for `entry` on the calling thread, as the worker would.
  static void consume(Logger& logger, const LogEntry& entry) { logger.writeEntry(entry); }
  static std::uint64_t submitted(const Logger& logger) { return logger.submitted_.load(); }
  static std::uint64_t written(const Logger& logger) { return logger.written_.load(); }
};

namespace {

using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

// The bytes a log output stores for one line feed on this platform.
std::string PlatformLineEnd(const TempFolder& folder) {
  const std::u16string probe = folder.path(u"line_end_probe.txt");
  {
    auto output = NativePlatform().createLogOutput(probe);
    output->write("\n");
    output->flush();
  }
  return ReadTestFile(probe);
}

std::string WithLineEnds(const std::string& text, const std::string& lineEnd) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += lineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

// Keeps what reaches standard output (written on the worker thread, hence the mutex), and
// the log file's content at the moment it is removed, so that tests see what the worker wrote
// up to the very end.
class RemovalWatchPlatform : public ForwardingPlatform {
 public:
  void writeStdout(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    console_.append(text);
  }
  void flushStdout() override {}
  void removeFile(const std::u16string& path) override {
    if (removedContent_.empty() && real().exists(path)) removedContent_ = real().readFile(path);
    removedPaths_.push_back(path);
    real().removeFile(path);
  }

  std::string console() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return console_;
  }
  const std::string& removedContent() const { return removedContent_; }
  const std::vector<std::u16string>& removedPaths() const { return removedPaths_; }

 private:
  mutable std::mutex mutex_;
  std::string console_;
  std::string removedContent_;
  std::vector<std::u16string> removedPaths_;
};

class LoggerTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::string lineEnd_ = PlatformLineEnd(folder_);
  RemovalWatchPlatform platform_;
  ScopedPlatform scoped_{platform_};
};

TEST_F(LoggerTest, ConsoleAndFileGetTheSameTextInOrder) {
  Logger logger;
  logger.write("Scanning source... ");
  std::ostringstream seconds;
  seconds << 1.25 << "s\n";
  logger.writeStream(seconds);
  logger.writeLine("");
  logger.writeLine("Destination sub-folder : latest_2024");
  logger.write("no line end");
  logger.waitUntilShown();

  const std::string expected =
      "Scanning source... 1.25s\n\nDestination sub-folder : latest_2024\nno line end";
  EXPECT_EQ(platform_.console(), expected);
  EXPECT_EQ(ReadTestFile(logger.logFilePath()), WithLineEnds(expected, lineEnd_));
}

// Standard output as a file behind a buffer: what is written stays in the buffer until a
// flush hands it on, as the C library does when standard output is redirected to a file.
class BufferedStdoutPlatform : public ForwardingPlatform {
 public:
  void writeStdout(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    buffered_.append(text);
  }
  void flushStdout() override {
    std::lock_guard<std::mutex> lock(mutex_);
    delivered_ += buffered_;
    buffered_.clear();
  }
  std::string delivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }

 private:
  mutable std::mutex mutex_;
  std::string buffered_;
  std::string delivered_;
};

// A scheduled run's output goes to a file: each line must be there once it is written, not
// when the program ends, or a killed run leaves no output at all.
TEST(LoggerOutputTest, EachEntryReachesStandardOutputWhenItIsWritten) {
  BufferedStdoutPlatform platform;
  ScopedPlatform scoped(platform);
  Logger logger;
  logger.writeLine("Destination sub-folder : latest_2024");
  logger.waitUntilShown();
  EXPECT_EQ(platform.delivered(), "Destination sub-folder : latest_2024\n");
  logger.write("Scanning source... ");
  logger.waitUntilShown();
  EXPECT_EQ(platform.delivered(), "Destination sub-folder : latest_2024\nScanning source... ");
}

TEST_F(LoggerTest, WriteStreamEmptiesTheStreamAndClearsItsState) {
  Logger logger;
  std::stringstream stream;
  stream << "first";
  stream.setstate(std::ios::failbit);
  logger.writeStream(stream);
  EXPECT_EQ(stream.str(), "");
  EXPECT_TRUE(stream.good());

  // The stream can compose the next message at once; an empty one still takes a number.
  logger.writeStream(stream);
  stream << 42 << '\n';
  logger.writeStream(stream);
  logger.waitUntilShown();

  EXPECT_EQ(LoggerTestPeer::submitted(logger), 3u);
  EXPECT_EQ(LoggerTestPeer::written(logger), 3u);
  EXPECT_EQ(platform_.console(), "first42\n");
}

TEST_F(LoggerTest, TheTemporaryFileLivesInTheLogFolderUnderARandomName) {
  std::u16string path;
  {
    Logger logger;
    path = logger.logFilePath();
    const std::u16string folder = TemporaryLogFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_GT(path.size(), folder.size());
    EXPECT_EQ(path.substr(0, folder.size()), folder);
    const std::string name = ToUtf8(path.substr(folder.size() + 1));
    EXPECT_TRUE(
        std::regex_match(name, std::regex("log_[0-9a-f]{8}-([0-9a-f]{4}-){3}[0-9a-f]{12}\\.txt")))
        << name;
    EXPECT_TRUE(NativePlatform().exists(path));

    Logger second;
    EXPECT_NE(second.logFilePath(), path);
  }
  EXPECT_FALSE(NativePlatform().exists(path));
}

TEST_F(LoggerTest, DestroyingRightAfterManyWritesWritesEveryOne) {
  constexpr int kLines = 100000;
  std::string expected;
  {
    Logger logger;
    for (int i = 1; i <= kLines; ++i) {
      std::string line = "line " + std::to_string(i) + "\n";
      expected += line;
      logger.write(std::move(line));
    }
  }
  EXPECT_EQ(platform_.console(), expected);
  EXPECT_EQ(platform_.removedContent(), WithLineEnds(expected, lineEnd_));
}

TEST_F(LoggerTest, CopyHoldsEveryLineWrittenBeforeIt) {
  const std::u16string target = folder_.path(u"log_copy.txt");
  Logger logger;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string line = "entry " + std::to_string(i) + "\n";
    expected += line;
    logger.writeLine("entry " + std::to_string(i));
  }
  logger.writeLine("Done in 1.5s");
  expected += "Done in 1.5s\n";
  logger.copyLogTo(target);

  const std::string copy = ReadTestFile(target);
  EXPECT_EQ(copy, WithLineEnds(expected, lineEnd_));
  EXPECT_EQ(copy, ReadTestFile(logger.logFilePath()));

  // Later lines still reach the temporary file, but no longer the copy.
  logger.writeLine("after the copy");
  logger.waitUntilShown();
  EXPECT_EQ(ReadTestFile(target), copy);
  EXPECT_EQ(ReadTestFile(logger.logFilePath()),
            WithLineEnds(expected + "after the copy\n", lineEnd_));
}

TEST_F(LoggerTest, CopyReplacesAnExistingTargetSilently) {
  const std::u16string target = folder_.path(u"log_same_second.txt");
  WriteTestFile(target, std::string(5000, 'x'));
  Logger logger;
  logger.writeLine("second run");
  logger.copyLogTo(target);
  EXPECT_EQ(ReadTestFile(target), WithLineEnds("second run\n", lineEnd_));
  logger.waitUntilShown();
  EXPECT_EQ(platform_.console(), "second run\n");
}

TEST_F(LoggerTest, FailedCopyNamesBothPaths) {
  const std::u16string target = folder_.path(u"missing\\log.txt");
  Logger logger;
  logger.writeLine("line");
  try {
    logger.copyLogTo(target);
    FAIL() << "the copy into a missing folder succeeded";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "copy_file");
    EXPECT_EQ(error.path(), logger.logFilePath());
    EXPECT_EQ(error.path2(), target);
  }
}

// An entry numbered at or below the highest one written is still written, and a notice
// follows it as a line of its own; the count of written entries never goes down.
TEST_F(LoggerTest, OutOfSequenceEntryIsWrittenAndFollowedByANotice) {
  Logger logger;
  logger.writeLine("one");
  logger.writeLine("two");
  logger.waitUntilShown();
  ASSERT_EQ(LoggerTestPeer::written(logger), 2u);

  LoggerTestPeer::consume(logger, LogEntry{"stale\n", 1});
  // The worker may already have written the notice (3); had the count gone down to 1, the
  // wait below would never end.
  ASSERT_GE(LoggerTestPeer::written(logger), 2u);
  logger.waitUntilShown();

  EXPECT_EQ(LoggerTestPeer::submitted(logger), 3u);
  EXPECT_EQ(LoggerTestPeer::written(logger), 3u);
  const std::string expected = "one\ntwo\nstale\nLogging error : out of sequence entry.\n";
  EXPECT_EQ(platform_.console(), expected);
  EXPECT_EQ(ReadTestFile(logger.logFilePath()), WithLineEnds(expected, lineEnd_));
}

// Producers on several threads: nothing is lost and each thread's lines keep their order.
// Entries of two threads may reach the queue against their numbers; the notices that this
// causes are the only other lines.
TEST_F(LoggerTest, WritesFromSeveralThreadsAllArrive) {
  constexpr int kThreads = 3;
  constexpr int kPerThread = 2000;
  {
    Logger logger;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([&logger, t] {
        for (int i = 0; i < kPerThread; ++i) {
          logger.writeLine(std::to_string(t) + " " + std::to_string(i));
        }
      });
    }
    for (auto& producer : producers) producer.join();
  }

  std::istringstream lines(platform_.console());
  std::vector<int> next(kThreads, 0);
  std::string line;
  int notices = 0;
  while (std::getline(lines, line)) {
    if (line == "Logging error : out of sequence entry.") {
      ++notices;
      continue;
    }
    std::istringstream fields(line);
    int t = -1, i = -1;
    fields >> t >> i;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[t]) << line;
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
  EXPECT_EQ(WithLineEnds(platform_.console(), lineEnd_), platform_.removedContent());
}

// When the log file cannot be created the console still gets every line; the file that is
// in the way is not ours and is left alone.
class UncreatableLogPlatform : public RemovalWatchPlatform {
 public:
  std::unique_ptr<LogOutput> createLogOutput(const std::u16string&) override { return nullptr; }
};

TEST(LoggerWithoutFileTest, ConsoleGoesOnAndNothingIsRemoved) {
  UncreatableLogPlatform platform;
  ScopedPlatform scoped(platform);
  {
    Logger logger;
    logger.writeLine("still shown");
    logger.waitUntilShown();
    EXPECT_EQ(platform.console(), "still shown\n");
    EXPECT_THROW(logger.copyLogTo(logger.logFilePath() + u".copy"), FileSystemError);
  }
  EXPECT_TRUE(platform.removedPaths().empty());
}

}  // namespace
}  // namespace tessaleaf
