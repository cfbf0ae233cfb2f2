// The log worker's mailbox: how producers and the `Logger` tell the worker what to do.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tessaleaf {

// The messages the log worker understands. The underlying type is fixed, so any 32-bit value
// can be carried; the worker ignores values it does not know.
enum class InboxMessage : std::int32_t {
  Stop = 100,        // no more messages will come: write what is left and end the thread
  NewEntries = 101,  // at least one entry was pushed to the entry queue
};

// First-in first-out messages for one waiting thread. Any thread may `post`; the worker
// thread alone calls `waitAndPop`. Each call takes only the inbox's own mutex.
class Inbox {
 public:
  Inbox() = default;
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Appends `message` and wakes one waiter.
  void post(InboxMessage message);

  // Blocks until a message is present, then removes and returns the oldest one.
  InboxMessage waitAndPop();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<InboxMessage> messages_;
};

}  // namespace tessaleaf
