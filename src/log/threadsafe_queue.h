// A first-in first-out queue that several threads may share.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace tessaleaf {

// Every operation takes the queue's own mutex for as long as it touches the deque and no
// other lock, so a caller may hold a lock of its own around any call. Nothing here blocks:
// the log worker is woken through its `Inbox`, not through this queue.
template <typename T>
class ThreadsafeQueue {
 public:
  ThreadsafeQueue() = default;
  ThreadsafeQueue(const ThreadsafeQueue&) = delete;
  ThreadsafeQueue& operator=(const ThreadsafeQueue&) = delete;

  // Appends `value` at the back and signals one waiter on the queue's condition.
  void push(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(value));
    pushed_.notify_one();
  }

  // Moves the front element into `out` and removes it; false at once, with `out` untouched,
  // when the queue is empty.
  bool tryPop(T& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
  }

  // The number of elements at the moment of the call.
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable pushed_;
  std::deque<T> items_;
};

}  // namespace tessaleaf
