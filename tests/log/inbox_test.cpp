/*
 * Checks a message queue that one thread fills with post while another blocks in waitAndPop until
 * a message arrives.
 */
#include "log/inbox.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaleaf {
namespace {

TEST(InboxTest, MessagesComeOutOldestFirst) {
  Inbox inbox;
  inbox.post(InboxMessage::NewEntries);
  // A value outside the named ones passes through unchanged and keeps its place in the order.
  inbox.post(static_cast<InboxMessage>(7));
  inbox.post(InboxMessage::Stop);
  EXPECT_EQ(inbox.waitAndPop(), InboxMessage::NewEntries);
  EXPECT_EQ(static_cast<int>(inbox.waitAndPop()), 7);
  EXPECT_EQ(inbox.waitAndPop(), InboxMessage::Stop);
}

TEST(InboxTest, MessageValuesAreFixed) {
  EXPECT_EQ(static_cast<int>(InboxMessage::Stop), 100);
  EXPECT_EQ(static_cast<int>(InboxMessage::NewEntries), 101);
}

// The waiting side must be woken by a post from another thread, whichever comes first.
TEST(InboxTest, WaitAndPopReceivesMessagesPostedByAnotherThread) {
  Inbox inbox;
  std::thread poster([&inbox] {
    for (int i = 0; i < 1000; ++i) inbox.post(InboxMessage::NewEntries);
    inbox.post(InboxMessage::Stop);
  });
  // Stop is posted last, so it ends the loop only after the earlier messages; a lost one would
  // leave the count below 1000.
  int newEntries = 0;
  while (inbox.waitAndPop() == InboxMessage::NewEntries) ++newEntries;
  poster.join();
  EXPECT_EQ(newEntries, 1000);
}

}  // namespace
}  // namespace tessaleaf
