#include "log/logger.h"

#include <utility>

#include "log/log_name.h"

namespace tessaleaf {

Logger::Logger() : platform_(CurrentPlatform()) {
  logFile_ = std::make_unique<LogFile>(NewLogFileName());
  console_ = std::make_unique<ConsoleWriter>(platform_);
  worker_ = std::make_unique<LogWorker>(entryQueue_,
                                        [this](const LogEntry& entry) { writeEntry(entry); });
}

Logger::~Logger() {
  // The worker is stopped before the file is released, so no queued line is lost; and
  // `worker_` stays set while it stops, because the final drain may still queue a notice.
  worker_->stop();
  worker_.reset();
  console_->finish();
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

void Logger::waitUntilShown() {
  std::uint64_t target = 0;
  {
    std::unique_lock<std::mutex> lock(outputMutex_);
    target = submitted_.load();
    writtenCondition_.wait(lock, [&] { return written_.load() >= target; });
  }
  // Every entry up to the target was pushed to the console writer once written to the file.
  console_->waitUntilShown();
}

void Logger::copyLogTo(const std::u16string& target) {
  waitUntilWritten();
  // Whole or not at all: a log cut off half-way would pass for the log of a run that ended.
  platform_.copySingleFile(logFile_->filePath(), target, CopyWrite::WholeOnly);
}

void Logger::setOutputOverlay(OutputOverlay* overlay) { console_->setOverlay(overlay); }

void Logger::writeEntry(const LogEntry& entry) {
  {
    std::lock_guard<std::mutex> lock(outputMutex_);
    // The file first: it is what the store keeps, and it must never lag what the run did.
    logFile_->write(entry.text);
    // Pushed under the lock, so that the console takes entries in the file's order.
    console_->push(entry.text);
    if (entry.sequence > written_.load()) {
      written_.store(entry.sequence);
    } else {
      // Queued with a higher number, so the notice follows the entry it is about.
      writeLine(kOutOfSequenceNotice);
    }
  }
  writtenCondition_.notify_all();
}

}  // namespace tessaleaf
