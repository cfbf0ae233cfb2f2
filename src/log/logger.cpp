#include "log/logger.h"

#include <utility>

#include "log/log_name.h"

namespace tessaleaf {

Logger::Logger() : platform_(CurrentPlatform()) {
  logFile_ = std::make_unique<LogFile>(NewLogFileName());
  worker_ = std::make_unique<LogWorker>(entryQueue_,
                                        [this](const LogEntry& entry) { writeEntry(entry); });
}

Logger::~Logger() {
  // The worker is stopped before the file is released, so no queued line is lost; and
  // `worker_` stays set while it stops, because the final drain may still queue a notice.
  worker_->stop();
  worker_.reset();
  platform_.flushStdout();
  logFile_.reset();
}

void Logger::write(std::string text) {
  const std::uint64_t sequence = ++submitted_;
  entryQueue_.push(LogEntry{std::move(text), sequence});
  worker_->post(InboxMessage::NewEntries);
}

void Logger::writeLine(std::string text) {
  text.push_back('\n');
  write(std::move(text));
}

void Logger::writeStream(std::ostringstream& stream) {
  write(stream.str());
  stream.str(std::string());
  stream.clear();
}

void Logger::writeStream(std::stringstream& stream) {
  write(stream.str());
  stream.str(std::string());
  stream.clear();
}

void Logger::waitUntilWritten() {
  std::unique_lock<std::mutex> lock(outputMutex_);
  const std::uint64_t target = submitted_.load();
  writtenCondition_.wait(lock, [&] { return written_.load() >= target; });
}

void Logger::copyLogTo(const std::u16string& target) {
  waitUntilWritten();
  // Whole or not at all: a log cut off half-way would pass for the log of a run that ended.
  platform_.copySingleFile(logFile_->filePath(), target, CopyWrite::WholeOnly);
}

void Logger::setOutputOverlay(OutputOverlay* overlay) {
  std::lock_guard<std::mutex> lock(outputMutex_);
  overlay_ = overlay;
}

void Logger::writeEntry(const LogEntry& entry) {
  std::lock_guard<std::mutex> lock(outputMutex_);
  // Flushed at once: with standard output redirected to a file (a scheduled run), a buffer
  // would hold the lines back until the program ends, and a killed run would leave none.
  if (overlay_ == nullptr) {
    platform_.writeStdout(entry.text);
  } else {
    overlay_->writeOutput(entry.text);
  }
  platform_.flushStdout();
  logFile_->write(entry.text);
  if (entry.sequence > written_.load()) {
    written_.store(entry.sequence);
  } else {
    // Queued with a higher number, so the notice follows the entry it is about.
    writeLine(kOutOfSequenceNotice);
  }
  writtenCondition_.notify_all();
}

}  // namespace tessaleaf
