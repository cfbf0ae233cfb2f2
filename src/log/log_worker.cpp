#include "log/log_worker.h"

#include <utility>

namespace tessaleaf {

void RunLogWorker(Inbox& inbox, ThreadsafeQueue<LogEntry>& queue, LogConsumer consumer) {
  LogEntry entry;
  for (;;) {
    InboxMessage message = inbox.waitAndPop();
    if (message == InboxMessage::Stop) break;
    if (message != InboxMessage::NewEntries) continue;
    while (queue.tryPop(entry)) consumer(entry);
  }
  // After Stop no producer is left but the consumer itself, so checking the size each round
  // picks up anything it queues while this drain runs.
  while (queue.size() != 0) {
    if (queue.tryPop(entry)) consumer(entry);
  }
  consumer = nullptr;
}

LogWorker::LogWorker(ThreadsafeQueue<LogEntry>& queue, LogConsumer consumer) {
  // The inbox member is fully built by now; only then may the thread start using it.
  thread_ = std::thread(RunLogWorker, std::ref(inbox_), std::ref(queue), std::move(consumer));
}

LogWorker::~LogWorker() { stop(); }

void LogWorker::stop() {
  if (!thread_.joinable()) return;
  inbox_.post(InboxMessage::Stop);
  thread_.join();
}

}  // namespace tessaleaf
