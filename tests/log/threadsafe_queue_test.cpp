/*
 * Checks the queue on one thread first, for order, size and popping when empty, then with elements
 * that cannot be copied, and last with four producers feeding one consumer. An empty queue makes
 * tryPop return false, so the concurrent test polls for its values.
 */
#include "log/threadsafe_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaleaf {
namespace {

TEST(ThreadsafeQueueTest, GivesElementsBackInPushOrder) {
  ThreadsafeQueue<std::string> queue;
  queue.push("first");
  queue.push("second");
  queue.push("third");
  EXPECT_EQ(queue.size(), 3u);

  std::string out;
  for (const char* expected : {"first", "second", "third"}) {
    ASSERT_TRUE(queue.tryPop(out));
    EXPECT_EQ(out, expected);
  }
  EXPECT_EQ(queue.size(), 0u);
}

TEST(ThreadsafeQueueTest, TryPopOnEmptyQueueLeavesTheOutputAlone) {
  ThreadsafeQueue<std::string> queue;
  std::string out = "untouched";
  EXPECT_FALSE(queue.tryPop(out));
  EXPECT_EQ(out, "untouched");

  queue.push("x");
  ASSERT_TRUE(queue.tryPop(out));
  // The queue is empty again here, so the failed pop must leave the "x" from the pop before it.
  EXPECT_FALSE(queue.tryPop(out));
  EXPECT_EQ(out, "x");
}

TEST(ThreadsafeQueueTest, TakesOverMoveOnlyValues) {
  // A unique_ptr cannot be copied, so this compiles only while push and tryPop move the element.
  ThreadsafeQueue<std::unique_ptr<int>> queue;
  queue.push(std::make_unique<int>(7));
  std::unique_ptr<int> out;
  ASSERT_TRUE(queue.tryPop(out));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*out, 7);
}

// Several producers and one consumer at once: nothing lost, and each producer's values come
// out in the order it pushed them.
TEST(ThreadsafeQueueTest, ConcurrentProducersLoseNothingAndKeepTheirOwnOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  ThreadsafeQueue<std::pair<int, int>> queue;

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kPerProducer; ++i) queue.push({p, i});
    });
  }

  // One counter per producer: values of different producers may interleave freely, but a pair {p,
  // i} must arrive when exactly i values of p have been taken.
  std::vector<int> nextExpected(kProducers, 0);
  int taken = 0;
  std::pair<int, int> value;
  // Ends on the count of 20000, not on an empty queue, which may just mean that the producers are
  // behind.
  while (taken < kProducers * kPerProducer) {
    if (!queue.tryPop(value)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(value.second, nextExpected[value.first]) << "producer " << value.first;
    ++nextExpected[value.first];
    ++taken;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace tessaleaf
