// Standard output of a run, written by a thread of its own, so that a console or pipe that
// stops taking text (a paused pager, a console in selection mode) never holds back the run or
// its log file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "log/output_overlay.h"
#include "platform/platform.h"

namespace tessaleaf {

// Text waiting for standard output is held up to this many bytes; past that, what comes is
// left out (the log file holds it) and one notice line stands in its place.
inline constexpr std::size_t kMostHeldOutputBytes = 64u << 20;

// The notice that stands for `count` entries left out, on a line of its own.
std::string LeftOutNotice(std::uint64_t count);

// Writes the text it is given to standard output, in order, on its own thread; standard
// output is flushed after each batch, so that each line is out as soon as the console takes
// it. Writing never fails as far as callers see: a closed or failing standard output simply
// loses what it could not take.
//
// Threads: `push` from any thread (one producer keeps its order); `setOverlay` and `finish`
// on the thread that owns the writer.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(Platform& platform, std::size_t mostHeldBytes = kMostHeldOutputBytes);
  // Calls `finish`.
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Queues `text` for standard output; never waits for the console. While more than the
  // limit is held, the text is left out and counted into a notice instead.
  void push(std::string_view text);

  // Blocks until everything pushed before the call was handed to standard output and flushed.
  // Waits for the console: not for a run's own steps.
  void waitUntilShown();

  // From the next text on, standard output is written through `overlay` (a status line), or
  // straight again when null. Waits while a batch is being written.
  void setOverlay(OutputOverlay* overlay);

  // Writes everything still held, then ends the thread. Waits for the console. Safe to call
  // more than once; text pushed afterwards is dropped.
  void finish();

 private:
  struct Held {
    std::string text;
    std::uint64_t leftOut = 0;  // not 0: a notice for that many entries, `text` unused
  };

  void run();
  void writeBatch(std::deque<Held>& batch);

  Platform& platform_;
  const std::size_t mostHeldBytes_;

  std::mutex queueMutex_;  // held_, heldBytes_, pushed_, shown_, stopping_, ended_
  std::condition_variable queued_;
  std::condition_variable shownCondition_;
  std::deque<Held> held_;
  std::size_t heldBytes_ = 0;
  std::uint64_t pushed_ = 0;  // entries pushed, left out or not
  std::uint64_t shown_ = 0;   // entries handed to standard output (or left out) and flushed
  bool stopping_ = false;
  bool ended_ = false;  // the thread has returned

  std::mutex writeMutex_;  // one batch at a time; guards overlay_
  OutputOverlay* overlay_ = nullptr;

  std::thread thread_;  // last: started once everything above is built
};

}  // namespace tessaleaf
