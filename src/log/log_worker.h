// The thread that writes log entries, and the loop it runs.
#pragma once

#include <functional>
#include <thread>

#include "log/inbox.h"
#include "log/log_entry.h"
#include "log/threadsafe_queue.h"

namespace tessaleaf {

// What the worker does with each entry it takes; called on the worker thread only.
using LogConsumer = std::function<void(const LogEntry&)>;

// The worker thread's body. Waits on `inbox`; on `NewEntries` hands every entry of `queue`
// to `consumer` until the queue is empty (one message drains everything pushed so far, so a
// burst costs one wake-up); ignores unknown messages; on `Stop` hands over what is left,
// including entries the consumer itself queues meanwhile, then releases the consumer and
// returns. `inbox` and `queue` must outlive the call.
void RunLogWorker(Inbox& inbox, ThreadsafeQueue<LogEntry>& queue, LogConsumer consumer);

// Owns the one extra thread of the program, running `RunLogWorker` on its own `Inbox`.
// Construct and destroy it on one thread; `post` may be called from any thread.
class LogWorker {
 public:
  // Starts the thread. `queue` and whatever `consumer` refers to must outlive the worker.
  LogWorker(ThreadsafeQueue<LogEntry>& queue, LogConsumer consumer);
  // Stops the worker as `stop` does.
  ~LogWorker();
  LogWorker(const LogWorker&) = delete;
  LogWorker& operator=(const LogWorker&) = delete;

  void post(InboxMessage message) { inbox_.post(message); }

  // Posts `Stop` and waits until the thread has written every queued entry and ended. Safe to
  // call more than once; `post` stays usable afterwards (nothing reads the inbox any more).
  void stop();

 private:
  // Declared first so that it is destroyed last: the inbox it reads must be complete before
  // the thread starts and outlive it.
  std::thread thread_;
  Inbox inbox_;
};

}  // namespace tessaleaf
