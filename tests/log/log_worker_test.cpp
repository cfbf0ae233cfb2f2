#include "log/log_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace tessaleaf {
namespace {

std::vector<std::string> Texts(const std::vector<LogEntry>& entries) {
  std::vector<std::string> texts;
  for (const LogEntry& entry : entries) texts.push_back(entry.text);
  return texts;
}

// Runs the loop on the calling thread: every message is posted before it starts, so the
// result does not depend on scheduling.
TEST(RunLogWorkerTest, NewEntriesDrainsTheQueueInOrder) {
  Inbox inbox;
  ThreadsafeQueue<LogEntry> queue;
  queue.push({"a", 1});
  queue.push({"b", 2});
  inbox.post(InboxMessage::NewEntries);
  inbox.post(InboxMessage::NewEntries);  // finds the queue empty
  inbox.post(InboxMessage::Stop);

  std::vector<LogEntry> seen;
  RunLogWorker(inbox, queue, [&seen](const LogEntry& entry) { seen.push_back(entry); });

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "a");
  EXPECT_EQ(seen[0].sequence, 1u);
  EXPECT_EQ(seen[1].text, "b");
  EXPECT_EQ(seen[1].sequence, 2u);
}

// After Stop the loop writes what is left, including what the consumer queues meanwhile
// (the out-of-sequence notice is queued that way).
TEST(RunLogWorkerTest, FinalDrainWritesEntriesQueuedByTheConsumer) {
  Inbox inbox;
  ThreadsafeQueue<LogEntry> queue;
  queue.push({"left over", 1});
  inbox.post(InboxMessage::Stop);

  std::vector<LogEntry> seen;
  RunLogWorker(inbox, queue, [&](const LogEntry& entry) {
    seen.push_back(entry);
    if (seen.size() < 3) queue.push({"queued by consumer", entry.sequence + 1});
  });

  EXPECT_EQ(Texts(seen),
            (std::vector<std::string>{"left over", "queued by consumer", "queued by consumer"}));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(RunLogWorkerTest, MessagesAfterStopAreNotRead) {
  Inbox inbox;
  ThreadsafeQueue<LogEntry> queue;
  inbox.post(InboxMessage::Stop);
  inbox.post(InboxMessage::NewEntries);
  RunLogWorker(inbox, queue, [](const LogEntry&) {});
  EXPECT_EQ(inbox.waitAndPop(), InboxMessage::NewEntries);
}

// A message the worker does not know must neither stop it nor disturb what follows. If it
// were taken for Stop, the thread would end and "after" would never be written.
TEST(LogWorkerTest, UnknownMessagesAreIgnored) {
  ThreadsafeQueue<LogEntry> queue;
  std::vector<std::string> seen;
  std::promise<void> afterWritten;
  LogWorker worker(queue, [&](const LogEntry& entry) {
    seen.push_back(entry.text);
    if (entry.text == "after") afterWritten.set_value();
  });

  worker.post(static_cast<InboxMessage>(7));
  worker.post(static_cast<InboxMessage>(0));
  queue.push({"after", 1});
  worker.post(InboxMessage::NewEntries);

  // Guards against a hang only: the entry arrives at once when the worker runs as it should.
  ASSERT_EQ(afterWritten.get_future().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);
  worker.stop();
  EXPECT_EQ(seen, std::vector<std::string>{"after"});
}

// Stopping must write everything queued before it, however many entries are waiting.
TEST(LogWorkerTest, StopWritesEveryQueuedEntryBeforeTheThreadEnds) {
  ThreadsafeQueue<LogEntry> queue;
  std::vector<std::uint64_t> seen;
  {
    LogWorker worker(queue, [&seen](const LogEntry& entry) { seen.push_back(entry.sequence); });
    for (std::uint64_t i = 1; i <= 20000; ++i) {
      queue.push({"x", i});
      worker.post(InboxMessage::NewEntries);
    }
  }  // the destructor stops and joins
  ASSERT_EQ(seen.size(), 20000u);
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);
}

TEST(LogWorkerTest, StopTwiceIsHarmless) {
  ThreadsafeQueue<LogEntry> queue;
  LogWorker worker(queue, [](const LogEntry&) {});
  worker.stop();
  worker.stop();
  worker.post(InboxMessage::NewEntries);  // nobody reads it, but posting stays safe
}

}  // namespace
}  // namespace tessaleaf
