#include "restore/run_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaleaf {
namespace {

// The lines of a run's log around its listing, as the backup writes them.
std::string Log(const std::string& lead, const std::string& listing, const std::string& tail) {
  return lead + "Destination sub-folder : latest_2024-03-05T142530+0100\n"
                "Scanning source... 0.01s\nScanning destination... 0.01s\n"
                "Searching for differences... 0.001s\n"
                "Saving copy of modified or removed data...\nExecuting : \n" +
         listing + tail;
}

const std::string kDone = "Applying retention policy\nDone in 0.412000s\n";

// The texts of logged names, each as the log wrote it.
std::vector<std::string> Texts(const std::vector<RunEntryName>& names) {
  std::vector<std::string> texts;
  for (const RunEntryName& name : names) texts.emplace_back(name.logged().value_or("(exact)"));
  return texts;
}

TEST(RunLogTest, CountsTheListingAndKeepsTheAddedPaths) {
  const RunActions log = ParseRunLog(
      Log("", "DELETE \\old\nREPLACE \\docs\\a.txt\nADD \\photos\nADD \\n?me.txt\n", kDone));
  EXPECT_FALSE(log.dryRun);
  EXPECT_TRUE(log.reachedScan);
  EXPECT_TRUE(log.reachedListing);
  EXPECT_EQ(log.ending, RunEnding::Completed);
  EXPECT_EQ(log.added, 2);
  EXPECT_EQ(log.replaced, 1);
  EXPECT_EQ(log.deleted, 1);
  EXPECT_EQ(Texts(log.additions), (std::vector<std::string>{"\\photos", "\\n?me.txt"}));
  EXPECT_TRUE(log.failures.empty());
}

TEST(RunLogTest, ReadsWindowsLineEndsAndDryRuns) {
  const RunActions log = ParseRunLog(
      "DRY RUN\r\nScanning source... 0s\r\nExecuting : \r\n"
      "ADD \\a\r\nApplying retention policy\r\nDone in 0.1s\r\n");
  EXPECT_TRUE(log.dryRun);
  EXPECT_EQ(log.ending, RunEnding::Completed);
  EXPECT_EQ(Texts(log.additions), (std::vector<std::string>{"\\a"}));
}

// Each failure line belongs to the listing line before it; a history copy that failed shows as
// SKIPPED under its entry; a scan error names its folder itself.
TEST(RunLogTest, TiesEachFailureToItsEntry) {
  const RunActions log =
      ParseRunLog(Log("",
                      "   SCAN ERROR : \\locked : Permission denied\nREPLACE \\a.txt\n   SKIPPED : "
                      "previous version could not be saved\nADD \\b.txt\nADD \\c.txt\n"
                      "   COPY ERROR : No such file or directory\n",
                      kDone));
  EXPECT_EQ(log.ending, RunEnding::CompletedWithFailures);
  ASSERT_EQ(log.failures.size(), 3u);
  EXPECT_EQ(log.failures[0].entry.logged(), "\\locked");
  EXPECT_EQ(log.failures[0].failure, EntryFailure::NotScanned);
  EXPECT_EQ(log.failures[1].entry.logged(), "\\a.txt");
  EXPECT_EQ(log.failures[1].failure, EntryFailure::NotSaved);
  EXPECT_EQ(log.failures[2].entry.logged(), "\\c.txt");
  EXPECT_EQ(log.failures[2].failure, EntryFailure::CopyFailed);
}

// A folder's name may hold " : " itself; the reason after the last one is the system's text.
TEST(RunLogTest, AScanErrorNamesItsWholeFolder) {
  struct Case {
    std::string line;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"   SCAN ERROR : \\a : b : Permission denied", "\\a : b"},
      {"   SCAN ERROR : \\x : : y\\in : side : Access is denied.", "\\x : : y\\in : side"},
      {"   SCAN ERROR : \\plain : Input/output error", "\\plain"},
  };
  for (const Case& c : cases) {
    const RunActions log = ParseRunLog(Log("", c.line + "\n", kDone));
    ASSERT_EQ(log.failures.size(), 1u) << c.line;
    EXPECT_EQ(log.failures[0].entry.logged(), c.path) << c.line;
    EXPECT_EQ(log.failures[0].failure, EntryFailure::NotScanned) << c.line;
  }
}

TEST(RunLogTest, TellsHowTheRunEnded) {
  struct Case {
    std::string log;
    RunEnding ending;
    bool reachedListing;
  };
  const std::vector<Case> cases = {
      {Log("", "ADD \\a\n", "Error : remove_all ...\n"), RunEnding::Stopped, true},
      {Log("", "ADD \\a\n", ""), RunEnding::Unfinished, true},
      {"Destination sub-folder : latest_2024-03-05T142530+0100\n", RunEnding::Unfinished, false},
      {"", RunEnding::Unfinished, false},
  };
  for (const Case& c : cases) {
    const RunActions log = ParseRunLog(c.log);
    EXPECT_EQ(log.ending, c.ending) << c.log;
    EXPECT_EQ(log.reachedListing, c.reachedListing) << c.log;
  }
}

// Lines after the listing (retention's) are no actions, even when they look like one.
TEST(RunLogTest, ListingEndsAtRetention) {
  const RunActions log = ParseRunLog(Log("", "ADD \\a\n", "Applying retention policy\nADD \\x\n"));
  EXPECT_EQ(log.added, 1);
}

// The names are kept apart from the log's bytes, which are gone once the log is read.
TEST(RunLogTest, KeepsItsNamesWhenTheBytesGo) {
  std::string bytes = Log("", "ADD \\a\nADD \\b.txt\n   COPY ERROR : Input/output error\n",
                          "   SCAN ERROR : \\locked : Permission denied\n" + kDone);
  const RunActions log = ParseRunLog(bytes);
  bytes.assign(bytes.size(), 'x');
  EXPECT_EQ(Texts(log.additions), (std::vector<std::string>{"\\a", "\\b.txt"}));
  ASSERT_EQ(log.failures.size(), 2u);
  EXPECT_EQ(log.failures[0].entry.logged(), "\\b.txt");
  EXPECT_EQ(log.failures[1].entry.logged(), "\\locked");
}

}  // namespace
}  // namespace tessaleaf
