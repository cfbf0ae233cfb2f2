// The pool of copy workers: deliveries in the order handed in, whatever order the jobs finish
// in; a job's failure raised in its turn; one worker runs everything on the caller's thread.
#include "actions/copy_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_request.h"

namespace tessaleaf {
namespace {

// Jobs that tell when they finish; a job may wait until `others` jobs have finished.
class Jobs {
 public:
  CopyPool::Job finishing(int number, std::size_t others = 0) {
    return [this, number, others] {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return finished_.size() >= others; });
      finished_.push_back(number);
      changed_.notify_all();
    };
  }
  std::vector<int> finished() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> finished_;
};

TEST(CopyPoolTest, DeliveriesComeInTheOrderHandedInWhateverOrderTheJobsFinishIn) {
  Jobs jobs;
  std::vector<std::string> delivered;
  {
    CopyPool pool(3);
    pool.then([&] { delivered.push_back("first line"); });  // nothing waits: at once
    EXPECT_EQ(delivered, std::vector<std::string>{"first line"});
    // Job 0 finishes after the five handed in after it.
    pool.submit(jobs.finishing(0, 5), [&] { delivered.push_back("job 0"); });
    pool.then([&] { delivered.push_back("after job 0"); });
    for (int number = 1; number <= 5; ++number) {
      pool.submit(jobs.finishing(number),
                  [&, number] { delivered.push_back("job " + std::to_string(number)); });
    }
    pool.drain();
  }
  EXPECT_EQ(jobs.finished().back(), 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{"first line", "job 0", "after job 0", "job 1",
                                                 "job 2", "job 3", "job 4", "job 5"}));
}

TEST(CopyPoolTest, AJobsFailureIsRaisedInItsTurnAndNothingAfterItIsDelivered) {
  std::vector<int> delivered;
  CopyPool pool(2);
  pool.submit([] {}, [&] { delivered.push_back(0); });
  pool.submit([] { throw std::runtime_error("no memory"); }, [&] { delivered.push_back(1); });
  pool.submit([] {}, [&] { delivered.push_back(2); });
  EXPECT_THROW(pool.drain(), std::runtime_error);
  EXPECT_EQ(delivered, std::vector<int>{0});
}

TEST(CopyPoolTest, OneWorkerRunsEachJobWhenHandedInOnTheCallersThread) {
  CopyPool pool(1);
  EXPECT_TRUE(pool.runsInline());
  std::vector<std::string> events;
  const std::thread::id caller = std::this_thread::get_id();
  pool.submit(
      [&] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        events.push_back("job");
      },
      [&] { events.push_back("delivered"); });
  events.push_back("returned");
  EXPECT_EQ(events, (std::vector<std::string>{"job", "delivered", "returned"}));
}

// The workers begin no job once a stop is requested; what was done is delivered first, then
// the pool raises the request in the turn of the first job not begun.
TEST(CopyPoolTest, AfterARequestToStopNoJobBeginsAndTheStopIsRaisedInItsTurn) {
  std::vector<std::string> events;
  {
    CopyPool pool(2);
    pool.submit([] { NoteStopRequest(130); },
                [&] { events.push_back("delivered before the stop"); });
    pool.drain();
    // Raised by the handing in itself when the worker already passed the job by.
    EXPECT_THROW(
        {
          pool.submit([&] { events.push_back("begun after the stop"); },
                      [&] { events.push_back("delivered after the stop"); });
          pool.drain();
        },
        StopRequest);
    EXPECT_THROW(pool.then([&] { events.push_back("told after the stop"); }), StopRequest);
  }
  ForgetStopRequest();
  EXPECT_EQ(events, std::vector<std::string>{"delivered before the stop"});
}

// More jobs than the pool holds at once: handing in waits for the oldest and delivers it,
// so every job is delivered, in order.
TEST(CopyPoolTest, HandingInBeyondTheBoundDeliversTheOldestFirst) {
  const std::size_t count = CopyPool::kWaitingPerWorker * 2 * 3;
  std::vector<std::size_t> delivered;
  CopyPool pool(2);
  for (std::size_t i = 0; i < count; ++i) {
    pool.submit([] {}, [&, i] { delivered.push_back(i); });
  }
  EXPECT_GE(delivered.size(), count - CopyPool::kWaitingPerWorker * 2);
  pool.drain();
  ASSERT_EQ(delivered.size(), count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(delivered[i], i);
}

}  // namespace
}  // namespace tessaleaf
