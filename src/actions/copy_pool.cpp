/*
 * Runs copy jobs on worker threads while the caller's thread tells their results in the order they
 * were handed in. A slot enters order_ and, when it has a job, a pointer to it enters jobs_; a
 * worker runs the job and marks the slot done, and deliverReady takes done slots off the front.
 * The mutex guards both queues and the done flags, while jobs and deliveries run outside it.
 * CopyReport collects what a job tells on its worker, and replay passes it on during the delivery.
 */
#include "actions/copy_pool.h"

#include <algorithm>

#include "platform/stop_request.h"

namespace tessaleaf {

// The bound counts undelivered slots, deliveries without a job included: 4 workers give 64, and 1
// or fewer give 16.
CopyPool::CopyPool(std::int32_t workers)
    : bound_(kWaitingPerWorker * static_cast<std::size_t>(std::max(workers, 1))) {
  if (workers <= 1) return;
  threads_.reserve(static_cast<std::size_t>(workers));
  for (std::int32_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

CopyPool::~CopyPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a worker about to sleep cannot miss the wake-up.
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void CopyPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // Tested before the queue, so jobs still waiting are dropped when the pool goes.
    if (stopping_) return;
    Slot* slot = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    // After a request to stop, no other copy begins: the run stops once the copies under way
    // are told.
    if (StopRequested()) {
      slot->skipped = true;
    } else {
      try {
        slot->job();
      } catch (...) {
        slot->failure = std::current_exception();
      }
    }
    lock.lock();
    // Setting this under the mutex also makes the slot's skipped and failure, written without it,
    // visible to the caller's thread.
    slot->done = true;
    jobDone_.notify_all();
  }
}

void CopyPool::submit(Job job, Delivery deliver) {
  if (runsInline()) {
    job();
    deliver();
    return;
  }
  Slot slot;
  slot.job = std::move(job);
  slot.deliver = std::move(deliver);
  hold(std::move(slot));
}

void CopyPool::then(Delivery deliver) {
  if (order_.empty()) {
    deliver();
    return;
  }
  Slot slot;
  slot.deliver = std::move(deliver);
  // Done from the start, it waits only for the slots ahead of it.
  slot.done = true;
  hold(std::move(slot));
}

void CopyPool::drain() {
  while (!order_.empty()) deliverReady(true);
}

void CopyPool::hold(Slot slot) {
  while (order_.size() >= bound_) deliverReady(true);
  // Read before the move below empties the slot.
  const bool job = static_cast<bool>(slot.job);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    order_.push_back(std::move(slot));
    if (job) jobs_.push_back(&order_.back());
  }
  if (job) jobReady_.notify_one();
  deliverReady(false);
}

// Only the caller's thread takes slots off the front; workers touch a slot they started, which
// stays at its place in the deque (pushing and popping at the ends moves no other element).
void CopyPool::deliverReady(bool wait) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (order_.empty()) return;
      if (wait) jobDone_.wait(lock, [this] { return order_.front().done; });
      if (!order_.front().done) return;
    }
    // Only the front slot is waited for; those behind it are delivered only if already done.
    wait = false;
    // Thrown before the slot is popped, so it stays in front and every later delivery attempt
    // raises again.
    if (order_.front().skipped) throw StopRequest{};
    Slot slot = std::move(order_.front());
    order_.pop_front();
    if (slot.failure) std::rethrow_exception(slot.failure);
    slot.deliver();
  }
}

void CopyReport::copiedBytes(std::uint64_t bytes) {
  if (sink_ != nullptr) sink_->copiedBytes(bytes);
}

void CopyReport::copiedFile(const std::u16string& target, std::uint64_t size,
                            const ContentHash& hash) {
  if (passOn_) {
    if (sink_ != nullptr) sink_->copiedFile(target, size, hash);
    return;
  }
  // Needs no lock: the job fills the list before its slot is done, and replay reads it afterwards.
  events_.emplace_back(File{target, size, hash});
}

void CopyReport::copiedShort(const std::u16string& target, CopyShortfall shortfall,
                             const std::string& detail) {
  if (passOn_) {
    if (sink_ != nullptr) sink_->copiedShort(target, shortfall, detail);
    return;
  }
  events_.emplace_back(Short{target, shortfall, detail});
}

void CopyReport::copiedFolderFiles(std::int64_t files, std::int64_t bytes) {
  if (passOn_) {
    if (sink_ != nullptr) sink_->copiedFolderFiles(files, bytes);
    return;
  }
  events_.emplace_back(FolderFiles{files, bytes});
}

void CopyReport::failed(std::size_t index, const FileSystemError& error) {
  if (passOn_) {
    if (onFailed_) onFailed_(index, error);
    return;
  }
  events_.emplace_back(Failure{index, error});
}

void CopyReport::replay() {
  // Taken out first, so an event is not told twice if a listener raises. On an inline pool the
  // list is empty and nothing is repeated.
  std::vector<Event> events = std::move(events_);
  events_.clear();
  for (const Event& event : events) {
    if (const auto* file = std::get_if<File>(&event)) {
      if (sink_ != nullptr) sink_->copiedFile(file->target, file->size, file->hash);
    } else if (const auto* shortfall = std::get_if<Short>(&event)) {
      if (sink_ != nullptr)
        sink_->copiedShort(shortfall->target, shortfall->shortfall, shortfall->detail);
    } else if (const auto* folder = std::get_if<FolderFiles>(&event)) {
      if (sink_ != nullptr) sink_->copiedFolderFiles(folder->files, folder->bytes);
    } else if (const auto* failure = std::get_if<Failure>(&event)) {
      if (onFailed_) onFailed_(failure->index, failure->error);
    }
  }
}

}  // namespace tessaleaf
