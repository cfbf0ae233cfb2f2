/*
 * Passes messages from posting threads to the waiting worker through a deque under one mutex.
 */
#include "log/inbox.h"

namespace tessaleaf {

void Inbox::post(InboxMessage message) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(message);
  posted_.notify_one();
}

InboxMessage Inbox::waitAndPop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition also covers a message posted before the wait began.
  posted_.wait(lock, [this] { return !messages_.empty(); });
  InboxMessage message = messages_.front();
  messages_.pop_front();
  return message;
}

}  // namespace tessaleaf
