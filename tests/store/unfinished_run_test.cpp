#include "store/unfinished_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tessaleaf {
namespace {

// A lock whose note lives in memory; the real lock file is covered by the platform tests.
class NoteLock : public FolderLock {
 public:
  explicit NoteLock(std::string note = {}) : note_(std::move(note)) {}
  std::string note() override { return note_; }
  void writeNote(std::string_view text) override { note_ = text; }

 private:
  std::string note_;
};

TEST(UnfinishedRunTest, AStoreWithoutANoteHasNoUnfinishedRun) {
  NoteLock lock;
  EXPECT_EQ(UnfinishedRunStart(lock), std::nullopt);
}

TEST(UnfinishedRunTest, AMarkGivesItsStartUntilTheRunFinishes) {
  NoteLock lock;
  MarkRunUnfinished(lock, 17'000'000'000'123'456);
  EXPECT_EQ(UnfinishedRunStart(lock), 17'000'000'000'123'456);
  MarkRunFinished(lock);
  EXPECT_EQ(UnfinishedRunStart(lock), std::nullopt);
  EXPECT_NE(lock.note(), "") << "an empty file would need new space for the next mark";
}

// A run that starts after an unfinished one must not hide what that run wrote: were its own
// later start kept and it too were cut off, files of the first run would look finished.
TEST(UnfinishedRunTest, TheEarliestUnfinishedStartIsKept) {
  NoteLock lock;
  MarkRunUnfinished(lock, 500);
  MarkRunUnfinished(lock, 900);
  EXPECT_EQ(UnfinishedRunStart(lock), 500);
}

// A note cut off while it was written, or one this program did not write, may stand for any
// run: everything in the mirror is suspect.
TEST(UnfinishedRunTest, ANoteThatIsNoWholeMarkMakesEveryFileSuspect) {
  for (const char* note : {"unfinished run started at 123", "unfinished run started at \n",
                           "unfinished run started at 12x\n", "unfinished run", "\n", "garbage\n",
                           "unfinished run started at 99999999999999999999999\n"}) {
    NoteLock lock(note);
    EXPECT_EQ(UnfinishedRunStart(lock), 0) << note;
    MarkRunUnfinished(lock, 900);
    EXPECT_EQ(UnfinishedRunStart(lock), 0) << note;
  }
}

}  // namespace
}  // namespace tessaleaf
