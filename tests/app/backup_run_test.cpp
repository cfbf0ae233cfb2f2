#include "app/backup_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::ConsoleCapturePlatform;
using testing::TempFolder;

// 2024-03-05 14:25:30 UTC, in 100-nanosecond units since 1970.
constexpr std::int64_t kRunMoment = 17'096'487'300'000'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// The real file system, with the faults and the clock a test asks for.
class RunPlatform : public ConsoleCapturePlatform {
 public:
  // Copies to a target ending with `tail` fail, as a locked file or a full disk makes them.
  void refuseCopiesEndingWith(std::u16string tail) { refusedCopy_ = std::move(tail); }
  // The listing of `folder` fails at once, as a folder without read access does.
  void refuseListing(std::u16string folder) { refusedListing_ = std::move(folder); }
  // The clock starts at `start` and moves on by `step` at every reading; UTC is local time.
  void steppingClock(std::int64_t start, std::int64_t step) {
    clock_ = start;
    clockStep_ = step;
  }

  void copyRecursive(const std::u16string& source, const std::u16string& target) override {
    if (!refusedCopy_.empty() && target.ends_with(refusedCopy_)) {
      throw FileSystemError("copy", source, target, "Access is denied.");
    }
    ConsoleCapturePlatform::copyRecursive(source, target);
  }
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    if (folder == refusedListing_) return {ListingStatus::Failed, "Access is denied."};
    return ConsoleCapturePlatform::listFolder(folder, onEntry);
  }
  std::int64_t clockTicks() override {
    if (!clock_) return ConsoleCapturePlatform::clockTicks();
    const std::int64_t now = *clock_;
    *clock_ += clockStep_;
    return now;
  }
  void clearFaults() {
    refusedCopy_.clear();
    refusedListing_.clear();
  }
  std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) override {
    return clock_ ? 0 : ConsoleCapturePlatform::utcOffsetMinutesAt(unixSeconds);
  }

 private:
  std::u16string refusedCopy_;
  std::u16string refusedListing_;
  std::optional<std::int64_t> clock_;
  std::int64_t clockStep_ = 0;
};

// The names directly inside `folder`.
std::set<std::string> NamesIn(const std::u16string& folder) {
  std::set<std::string> names;
  NativePlatform().listFolder(folder,
                              [&names](EntryInfo&& entry) { names.insert(ToUtf8(entry.name)); });
  return names;
}

// The console text, one element per line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Whether `lines` holds `wanted` right after the line `after`.
bool Follows(const std::vector<std::string>& lines, const std::string& after,
             const std::string& wanted) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == after) return lines[i + 1] == wanted;
  }
  return false;
}

class BackupRunTest : public ::testing::Test {
 protected:
  // Runs follow one another on a clock that moves a quarter second at every reading, so that
  // the next run starts in a later second without waiting for the real one.
  BackupRunTest() {
    AddFolder(temp.path(), u"src");
    AddFolder(temp.path(), u"dst");
    platform.steppingClock(kRunMoment, kTicksPerSecond / 4);
  }

  Settings settings(std::u16string source = {}, std::u16string destination = {}) const {
    return Settings(source.empty() ? temp.path(u"src") : source,
                    destination.empty() ? temp.path(u"dst") : destination);
  }

  // One run with the platform and its faults installed; `console` is the text it produced.
  // The faults are cleared afterwards.
  RunOutcome run(const Settings& runSettings) {
    const std::size_t earlier = platform.console().size();
    RunOutcome outcome;
    {
      ScopedPlatform scoped(platform);
      Logger logger;
      outcome = BackupRun(runSettings, logger);
    }
    console = platform.console().substr(earlier);
    platform.clearFaults();
    return outcome;
  }

  std::vector<std::string> lines() const { return LinesOf(console); }

  // The one mirror folder of the store.
  std::u16string mirror() const {
    for (const std::string& name : NamesIn(temp.path(u"dst"))) {
      if (name.rfind("latest_", 0) == 0) return temp.path(u"dst\\" + FromUtf8(name));
    }
    ADD_FAILURE() << "no mirror folder";
    return {};
  }

  TempFolder temp;
  RunPlatform platform;
  std::string console;
};

TEST_F(BackupRunTest, ARunInTheSecondOfTheNewestMirrorTakesTheNextSecondsName) {
  AddFolder(temp.path(), u"dst\\latest_2024-03-05T142530+0000");
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(lines().front(), "Destination sub-folder : latest_2024-03-05T142531+0000");
  EXPECT_EQ(NamesIn(temp.path(u"dst")),
            (std::set<std::string>{".tessaleaf.lock", "history", "logs",
                                   "latest_2024-03-05T142531+0000"}));
  EXPECT_EQ(NamesIn(temp.path(u"dst\\history")),
            std::set<std::string>{"2024-03-05T142530+0000"});
  EXPECT_EQ(NamesIn(temp.path(u"dst\\logs")),
            std::set<std::string>{"log_2024-03-05T142531+0000.txt"});
}

TEST_F(BackupRunTest, AMirrorNamedByAClockSetBackIsNotWaitedFor) {
  AddFolder(temp.path(), u"dst\\latest_2024-03-05T160000+0000");
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(lines().front(), "Destination sub-folder : latest_2024-03-05T142530+0000");
  EXPECT_EQ(NamesIn(temp.path(u"dst\\history")),
            std::set<std::string>{"2024-03-05T160000+0000"});
}

TEST_F(BackupRunTest, TheLockOfAnotherRunStopsTheRunBeforeTheStoreIsTouched) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  const std::unique_ptr<FolderLock> otherRun = NativePlatform().tryLockFolder(temp.path(u"dst"));
  ASSERT_NE(otherRun, nullptr);
  EXPECT_EQ(run(settings()), RunOutcome::Stopped);
  EXPECT_EQ(console, "Error : another run is using the destination\n");
  EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{".tessaleaf.lock"});
}

TEST_F(BackupRunTest, TheLockIsFreeAgainWhenTheRunEnds) {
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_NE(NativePlatform().tryLockFolder(temp.path(u"dst")), nullptr);
}

TEST_F(BackupRunTest, OverlappingFoldersAreRefusedBeforeAnythingIsTouched) {
  AddFolder(temp.path(), u"dst\\inner");
  struct Case {
    const char16_t* source;
    const char16_t* destination;
  };
  const Case cases[] = {
      {u"dst\\inner", u"dst"},  // the store would overwrite its own source
      {u"dst", u"dst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.source) + " into " + ToUtf8(c.destination));
    EXPECT_EQ(run(settings(temp.path(c.source), temp.path(c.destination))), RunOutcome::Stopped);
    EXPECT_EQ(console, "Error : source and destination overlap\n");
    EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{"inner"});
  }
}

// The store lies in a folder that is new to the mirror: copying that folder whole would copy
// the store into itself.
TEST_F(BackupRunTest, ADestinationInsideTheSourceIsLeftOutOfItsScanAndCopies) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\backups\\b.txt", "b");
  AddFolder(temp.path(), u"src\\backups\\store");
  const std::u16string store = temp.path(u"src\\backups\\store");
  const Settings inside = settings(temp.path(u"src"), store);
  for (const char* pass : {"first", "second"}) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(run(inside), RunOutcome::Completed);
  }
  // The second run finds nothing to do: the store it filled is not part of the source.
  EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
  for (const std::string& name : NamesIn(store)) {
    if (name.rfind("latest_", 0) != 0) continue;
    const std::u16string mirrorPath = store + u"\\" + FromUtf8(name);
    EXPECT_EQ(NamesIn(mirrorPath), (std::set<std::string>{"a.txt", "backups"}));
    EXPECT_EQ(NamesIn(mirrorPath + u"\\backups"), std::set<std::string>{"b.txt"});
  }
}

TEST_F(BackupRunTest, ExcludedEntriesInsideANewFolderStayOutOfTheMirror) {
  testing::WriteTestFile(temp.path(u"rules.txt"), "\\docs\\draft.txt\ncache\\\n");
  AddFile(temp.path(), u"src\\docs\\draft.txt", "draft");
  AddFile(temp.path(), u"src\\docs\\final.txt", "final");
  AddFile(temp.path(), u"src\\docs\\cache\\c.txt", "c");
  AddFile(temp.path(), u"src\\docs\\deep\\cache\\c.txt", "c");
  AddFile(temp.path(), u"src\\docs\\deep\\d.txt", "d");
  AddFolder(temp.path(), u"src\\docs\\empty");
  Settings withRules = settings();
  withRules.exclusionFile = temp.path(u"rules.txt");
  EXPECT_EQ(run(withRules), RunOutcome::Completed);
  EXPECT_TRUE(Follows(lines(), "Executing : ", "ADD \\docs")) << console;
  EXPECT_EQ(NamesIn(mirror() + u"\\docs"),
            (std::set<std::string>{"deep", "empty", "final.txt"}));
  EXPECT_EQ(NamesIn(mirror() + u"\\docs\\deep"), std::set<std::string>{"d.txt"});
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\docs\\final.txt"), "final");

  // Nothing was copied that the next run would have to take out again.
  EXPECT_EQ(run(withRules), RunOutcome::Completed);
  EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
}

TEST_F(BackupRunTest, AFailedCopyCompletesTheRunWithFailures) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  AddFile(temp.path(), u"src\\c.txt", "c");
  platform.refuseCopiesEndingWith(u"\\c.txt");
  const std::u16string previousMirror = mirror();

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  EXPECT_TRUE(Follows(lines(), "ADD \\c.txt", "   COPY ERROR : Access is denied.")) << console;
  // The other actions still ran.
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "changed a");
  EXPECT_NE(mirror(), previousMirror);
}

TEST_F(BackupRunTest, AVersionThatCouldNotBeSavedHoldsItsChangeBack) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string previousRun = mirror().substr(mirror().rfind(u"latest_") + 7);
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  platform.refuseCopiesEndingWith(u"\\history\\" + previousRun + u"\\a.txt");

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  EXPECT_TRUE(Follows(lines(), "REPLACE \\a.txt",
                      "   SKIPPED : previous version could not be saved"))
      << console;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "a");

  // Nothing stands in the way any more: the next run saves the old version and replaces it.
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "changed a");
}

TEST_F(BackupRunTest, AnUnreadableSourceFolderIsReportedAndItsMirrorKept) {
  AddFile(temp.path(), u"src\\docs\\a.txt", "a");
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  platform.refuseListing(temp.path(u"src\\docs"));

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  const std::vector<std::string> output = lines();
  ASSERT_GE(output.size(), 3u) << console;
  EXPECT_EQ(output[2], "   SCAN ERROR : \\docs : Access is denied.") << console;
  EXPECT_EQ(output[1].rfind("Scanning source... ", 0), 0u) << console;
  EXPECT_TRUE(Follows(output, "Executing : ", "Applying retention policy")) << console;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\docs\\a.txt"), "a");
}

}  // namespace
}  // namespace tessaleaf
