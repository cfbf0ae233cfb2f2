/*
 * Passes text from pushing threads to standard output through a queue that one thread empties in
 * batches. The queue and its counters have one mutex, the writing has another, so a push does not
 * wait while the console blocks a batch. pushed_ and shown_ count entries, and waitUntilShown
 * compares them to learn when its share is out.
 */
#include "log/console_writer.h"

#include <utility>

namespace tessaleaf {

std::string LeftOutNotice(std::uint64_t count) {
  return "[" + std::to_string(count) +
         " output entries left out here while standard output was not read; the log file "
         "holds them]\n";
}

ConsoleWriter::ConsoleWriter(Platform& platform, std::size_t mostHeldBytes)
    : platform_(platform), mostHeldBytes_(mostHeldBytes), thread_([this] { run(); }) {}

ConsoleWriter::~ConsoleWriter() { finish(); }

void ConsoleWriter::push(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (stopping_) return;
    ++pushed_;
    // An empty queue takes a text of whatever size. With a limit of 100 and 90 bytes held, two
    // pushes of 20 become one notice for 2 entries; a push of 5 still fits and follows it, and the
    // next one too large starts a new notice.
    if (!held_.empty() && heldBytes_ + text.size() > mostHeldBytes_) {
      if (held_.back().leftOut == 0) held_.push_back(Held{std::string(), 0});
      ++held_.back().leftOut;
    } else {
      heldBytes_ += text.size();
      held_.push_back(Held{std::string(text), 0});
    }
  }
  queued_.notify_one();
}

void ConsoleWriter::waitUntilShown() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  const std::uint64_t target = pushed_;
  shownCondition_.wait(lock, [&] { return shown_ >= target || ended_; });
}

void ConsoleWriter::setOverlay(OutputOverlay* overlay) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  overlay_ = overlay;
}

void ConsoleWriter::finish() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
  shownCondition_.notify_all();  // waiters for text pushed after the stop
}

void ConsoleWriter::run() {
  std::deque<Held> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queued_.wait(lock, [&] { return !held_.empty() || stopping_; });
      // Testing the queue rather than stopping_ lets a stop still write what is held.
      if (held_.empty()) {  // stopping, and nothing left
        ended_ = true;
        return;
      }
      batch.swap(held_);
      // The batch being written no longer counts towards the limit.
      heldBytes_ = 0;
    }
    writeBatch(batch);
    std::uint64_t entries = 0;
    // A notice counts for the entries it replaces, so that shown_ can reach pushed_: two texts and
    // a notice for 3 add 5.
    for (const Held& held : batch) entries += held.leftOut == 0 ? 1 : held.leftOut;
    batch.clear();
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      shown_ += entries;
    }
    shownCondition_.notify_all();
  }
}

void ConsoleWriter::writeBatch(std::deque<Held>& batch) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  for (const Held& held : batch) {
    // Kept in a named string because `text` below is only a view of it.
    const std::string notice = held.leftOut == 0 ? std::string() : LeftOutNotice(held.leftOut);
    const std::string_view text = held.leftOut == 0 ? std::string_view(held.text) : notice;
    if (overlay_ == nullptr) {
      platform_.writeStdout(text);
    } else {
      overlay_->writeOutput(text);
    }
  }
  platform_.flushStdout();
}

}  // namespace tessaleaf
