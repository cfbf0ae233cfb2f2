#include "store/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/logger.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "store/backup_store.h"
#include "store/carried_hashes.h"
#include "store/record_writer.h"
#include "support/console_capture.h"
#include "support/temp_folder.h"
#include "time/calendar.h"

namespace tessaleaf {
namespace {

using testing::ConsoleCapturePlatform;
using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

const Timestamp kRunStart{2024, 3, 5, 12, 0, 0, 0};

// The history folder name of the moment `hours` and `minutes` before the run's start, in UTC.
std::string Before(std::int64_t hours, std::int64_t minutes = 0) {
  const std::int64_t seconds = kRunStart.toUtcTicks() / 10'000'000 - hours * 3600 - minutes * 60;
  const CivilTime time = CivilFromSeconds(seconds);
  const Timestamp stamp{static_cast<std::int32_t>(time.year),
                        static_cast<std::int32_t>(time.month),
                        static_cast<std::int32_t>(time.day),
                        static_cast<std::int32_t>(time.hour),
                        static_cast<std::int32_t>(time.minute),
                        static_cast<std::int32_t>(time.second),
                        0};
  return stamp.toString();
}

std::vector<std::string> NamesIn(const std::u16string& folder) {
  std::vector<std::string> names;
  NativePlatform().listFolder(folder,
                              [&](EntryInfo&& entry) { names.push_back(ToUtf8(entry.name)); });
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

struct PruneCase {
  const char* what;
  std::vector<std::string> folders;
  RetentionPolicy policy;
  std::vector<std::string> kept;
  std::string lines;  // the "Deleting " lines, in order
};

class PruneTest : public ::testing::Test {
 protected:
  std::string console() {
    logger.waitUntilShown();
    return platform.console();
  }

  TempFolder temp;
  ConsoleCapturePlatform platform;
  ScopedPlatform scoped{platform};
  Logger logger;
};

TEST_F(PruneTest, SelectsByWholeHoursOfAgeAndKeepsTheNewest) {
  const RetentionPolicy defaults{720, 1};
  const std::vector<PruneCase> cases = {
      {"720 h 59 min is not older than 720 whole hours; 721 h is",
       {Before(721), Before(720, 59), Before(1)},
       defaults,
       {Before(720, 59), Before(1)},
       "Deleting " + Before(721) + "\n"},
      {"three expired folders: the two oldest go, oldest first",
       {Before(2000), Before(800), Before(1000)},
       defaults,
       {Before(800)},
       "Deleting " + Before(2000) + "\nDeleting " + Before(1000) + "\n"},
      {"a single folder of any age stays", {Before(100000)}, defaults, {Before(100000)}, ""},
      {"keepNewest 0 deletes every expired folder, the newest included",
       {Before(800), Before(900), Before(1)},
       {720, 0},
       {Before(1)},
       "Deleting " + Before(900) + "\nDeleting " + Before(800) + "\n"},
      {"a folder after the run's start is never expired",
       {Before(-5000), Before(-800)},
       {720, 0},
       {Before(-5000), Before(-800)},
       ""},
      {"the all-zero name left by an interrupted first run goes once another exists",
       {"0-00-00T000000+0000", Before(1)},
       defaults,
       {Before(1)},
       "Deleting 0-00-00T000000+0000\n"},
      {"the all-zero name alone stays",
       {"0-00-00T000000+0000"},
       defaults,
       {"0-00-00T000000+0000"},
       ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PruneCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::u16string folder = temp.path(AsciiToUtf16("case" + std::to_string(i)));
    NativePlatform().createFolder(folder);
    for (const std::string& name : c.folders) {
      WriteTestFile(JoinPath(folder, AsciiToUtf16(name) + u"\\saved.txt"), "x");
    }
    const std::string before = console();

    const std::vector<DatedPath> entries = ListDatedEntries(folder, NamePattern("", ""));
    PruneDatedEntries(entries, c.policy, AgedByName(entries), kRunStart, &logger,
                      RetentionMode::Delete);

    EXPECT_EQ(NamesIn(folder), Sorted(c.kept));
    EXPECT_EQ(console().substr(before.size()), c.lines);
  }
}

// history\P holds what the run after P took out of the mirror: its versions have been gone
// since that run started, which the next history folder is named after (or, for the newest,
// this run, which fills it now).
TEST_F(PruneTest, HistoryFoldersAgeFromTheRunThatFilledThem) {
  struct FillCase : PruneCase {
    Timestamp filledNow;  // the history folder this run fills
  };
  const RetentionPolicy defaults{720, 1};
  const Timestamp newest = *Timestamp::parse(Before(1));
  const std::vector<FillCase> cases = {
      {{"irregular runs: the version replaced a day ago stays although its folder is 60 days old",
        {Before(60 * 24), Before(24)},
        defaults,
        {Before(60 * 24), Before(24)},
        ""},
       *Timestamp::parse(Before(24))},
      {{"a folder goes once the run after it is more than 720 hours old",
        {Before(60 * 24), Before(45 * 24), Before(721), Before(720, 30), Before(1)},
        defaults,
        {Before(721), Before(720, 30), Before(1)},
        "Deleting " + Before(60 * 24) + "\nDeleting " + Before(45 * 24) + "\n"},
       newest},
      {{"the newest folder is being filled now: never expired, even with keepNewest 0",
        {Before(100000)},
        {720, 0},
        {Before(100000)},
        ""},
       *Timestamp::parse(Before(100000))},
      // A run whose clock read year 2000 named the mirror; this run fills history\2000, which
      // sorts first although its versions leave the mirror only now.
      {{"the folder this run fills stays wherever its name sorts",
        {"2000-01-01T000000+0000", Before(60 * 24), Before(45 * 24), Before(1)},
        {720, 0},
        {"2000-01-01T000000+0000", Before(45 * 24), Before(1)},
        "Deleting " + Before(60 * 24) + "\n"},
       *Timestamp::parse("2000-01-01T000000+0000")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FillCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::u16string folder = temp.path(AsciiToUtf16("case" + std::to_string(i)));
    NativePlatform().createFolder(folder);
    for (const std::string& name : c.folders) {
      NativePlatform().createFolder(JoinPath(folder, AsciiToUtf16(name)));
    }
    const std::string before = console();

    const std::vector<DatedPath> entries = ListDatedEntries(folder, NamePattern("", ""));
    PruneDatedEntries(entries, c.policy, AgedByFillingRun(entries, c.filledNow, kRunStart),
                      kRunStart, &logger, RetentionMode::Delete);

    EXPECT_EQ(NamesIn(folder), Sorted(c.kept));
    EXPECT_EQ(console().substr(before.size()), c.lines);
  }
}

TEST_F(PruneTest, ADryRunListsWhatWouldGoAndRemovesNothing) {
  const std::vector<std::string> names = {Before(2000), Before(1000), Before(1)};
  for (const std::string& name : names) {
    NativePlatform().createFolder(temp.path(AsciiToUtf16(name)));
  }

  const std::vector<DatedPath> entries = ListDatedEntries(temp.path(), NamePattern("", ""));
  PruneDatedEntries(entries, RetentionPolicy{}, AgedByName(entries), kRunStart, &logger,
                    RetentionMode::ListOnly);

  EXPECT_EQ(NamesIn(temp.path()), Sorted(names));
  EXPECT_EQ(console(), "Deleting " + Before(2000) + "\nDeleting " + Before(1000) + "\n");
}

TEST_F(PruneTest, WithoutALoggerNothingIsWritten) {
  for (const std::string& name : {Before(2000), Before(1)}) {
    NativePlatform().createFolder(temp.path(AsciiToUtf16(name)));
  }

  const std::vector<DatedPath> entries = ListDatedEntries(temp.path(), NamePattern("", ""));
  PruneDatedEntries(entries, RetentionPolicy{}, AgedByName(entries), kRunStart, nullptr,
                    RetentionMode::Delete);

  EXPECT_EQ(NamesIn(temp.path()), std::vector<std::string>{Before(1)});
  EXPECT_EQ(console(), "");
}

// The store's two folders, each with user files beside the dated entries.
class ApplyRetentionTest : public PruneTest {
 protected:
  ApplyRetentionTest() {
    NativePlatform().createFolder(root);
    for (const std::string& name : {Before(2000), Before(1000), Before(900)}) {
      WriteTestFile(JoinPath(root, u"history\\" + AsciiToUtf16(name) + u"\\a.txt"), "a");
      WriteTestFile(JoinPath(root, u"logs\\log_" + AsciiToUtf16(name) + u".txt"), "log");
    }
    WriteTestFile(JoinPath(root, u"history\\mine.txt"), "user file");
    WriteTestFile(JoinPath(root, u"logs\\notes.txt"), "user file");
  }

  const std::u16string root = temp.path(u"dest");
};

TEST_F(ApplyRetentionTest, HistoryFoldersGoWithALineAndLogFilesSilently) {
  BackupStore store(root, kRunStart, logger);
  const std::string before = console();

  ApplyRetention(RetentionPolicy{}, store, logger, RetentionMode::Delete);

  EXPECT_EQ(console().substr(before.size()),
            "Deleting " + Before(2000) + "\nDeleting " + Before(1000) + "\n");
  EXPECT_EQ(NamesIn(JoinPath(root, u"history")), Sorted({Before(900), "mine.txt"}));
  // The newest log stays although it is older than the limit.
  EXPECT_EQ(NamesIn(JoinPath(root, u"logs")), Sorted({"log_" + Before(900) + ".txt", "notes.txt"}));
}

// Runs 60 days ago, a day ago and now: the history folder of 60 days ago holds what the run
// of a day ago replaced, while the log of 60 days ago is as old as its run.
TEST_F(ApplyRetentionTest, HistoryAgesFromItsFillingRunAndLogsFromTheirOwnName) {
  const std::u16string irregular = temp.path(u"irregular");
  NativePlatform().createFolder(irregular);
  for (const std::string& name : {Before(60 * 24), Before(24)}) {
    WriteTestFile(JoinPath(irregular, u"history\\" + AsciiToUtf16(name) + u"\\a.txt"), "a");
    WriteTestFile(JoinPath(irregular, u"logs\\log_" + AsciiToUtf16(name) + u".txt"), "log");
  }
  BackupStore store(irregular, kRunStart, logger);
  const std::string before = console();

  ApplyRetention(RetentionPolicy{}, store, logger, RetentionMode::Delete);

  EXPECT_EQ(console().substr(before.size()), "");
  EXPECT_EQ(NamesIn(JoinPath(irregular, u"history")), Sorted({Before(60 * 24), Before(24)}));
  EXPECT_EQ(NamesIn(JoinPath(irregular, u"logs")), Sorted({"log_" + Before(24) + ".txt"}));
}

TEST_F(ApplyRetentionTest, ADryRunKeepsEveryHistoryFolderAndLog) {
  BackupStore store(root, kRunStart, logger);
  const std::vector<std::string> history = NamesIn(JoinPath(root, u"history"));
  const std::vector<std::string> logs = NamesIn(JoinPath(root, u"logs"));
  const std::string before = console();

  ApplyRetention(RetentionPolicy{}, store, logger, RetentionMode::ListOnly);

  EXPECT_EQ(console().substr(before.size()),
            "Deleting " + Before(2000) + "\nDeleting " + Before(1000) + "\n");
  EXPECT_EQ(NamesIn(JoinPath(root, u"history")), history);
  EXPECT_EQ(NamesIn(JoinPath(root, u"logs")), logs);
}

// A real run makes the history folder for the previous mirror before retention, and keeps it
// as the newest; the folder before it is then aged from that run. A dry run does not make it,
// but must list the same deletions.
TEST_F(ApplyRetentionTest, ADryRunCountsTheHistoryFolderARealRunWouldHaveMade) {
  WriteTestFile(JoinPath(root, u"latest_" + AsciiToUtf16(Before(800)) + u"\\a.txt"), "a");
  const std::string deletions = "Deleting " + Before(2000) + "\nDeleting " + Before(1000) +
                                "\nDeleting " + Before(900) + "\n";
  {
    BackupStore dry(root, kRunStart, logger, StoreUse::LookOnly);
    dry.open();
    const std::vector<std::string> history = NamesIn(JoinPath(root, u"history"));
    const std::string before = console();
    ApplyRetention(RetentionPolicy{}, dry, logger, RetentionMode::ListOnly);
    EXPECT_EQ(console().substr(before.size()), deletions);
    EXPECT_EQ(NamesIn(JoinPath(root, u"history")), history);
  }
  BackupStore real(root, kRunStart, logger);
  real.open();
  const std::string before = console();
  ApplyRetention(RetentionPolicy{}, real, logger, RetentionMode::Delete);
  EXPECT_EQ(console().substr(before.size()), deletions);
}

// A history folder that holds a file in use (Windows) or an immutable file: its removal fails.
class RefusingRemovalPlatform : public ConsoleCapturePlatform {
 public:
  explicit RefusingRemovalPlatform(std::u16string refused) : refused_(std::move(refused)) {}
  void removeAll(const std::u16string& path) override {
    if (path.ends_with(refused_)) {
      throw FileSystemError("remove_all", JoinPath(path, u"in use.txt"), "Access is denied.");
    }
    ConsoleCapturePlatform::removeAll(path);
  }

 private:
  std::u16string refused_;
};

// One entry that cannot be removed used to end the run, and every later run, before the rest
// of retention and the log's archiving: the backup silently stopped working.
TEST(RetentionFailureTest, AnEntryThatCannotBeRemovedIsOneLineAndTheRestGoes) {
  TempFolder temp;
  const std::u16string root = temp.path(u"dest");
  for (const std::string& name : {Before(3000), Before(2000), Before(1000), Before(900)}) {
    WriteTestFile(JoinPath(root, u"history\\" + AsciiToUtf16(name) + u"\\a.txt"), "a");
    WriteTestFile(JoinPath(root, u"logs\\log_" + AsciiToUtf16(name) + u".txt"), "log");
  }
  RefusingRemovalPlatform platform(AsciiToUtf16(Before(2000)));
  ScopedPlatform scoped(platform);
  Logger logger;
  BackupStore store(root, kRunStart, logger);
  // What a status line is told: the whole selection first, then each entry done with, the
  // one that stayed among them.
  std::vector<std::string> told;
  const RetentionCounts counts{
      [&told](std::int64_t entries) { told.push_back("to do " + std::to_string(entries)); },
      [&told] { told.push_back("done"); }};

  EXPECT_EQ(ApplyRetention(RetentionPolicy{}, store, logger, RetentionMode::Delete, counts), 1);

  logger.waitUntilShown();
  EXPECT_EQ(platform.console(),
            "Deleting " + Before(3000) + "\nDeleting " + Before(2000) + "\n   DELETE ERROR : " +
                Before(2000) + "\\in use.txt : Access is denied.\nDeleting " + Before(1000) + "\n");
  EXPECT_EQ(NamesIn(JoinPath(root, u"history")), Sorted({Before(2000), Before(900)}));
  EXPECT_EQ(NamesIn(JoinPath(root, u"logs")),
            std::vector<std::string>{"log_" + Before(900) + ".txt"});
  EXPECT_EQ(told,
            (std::vector<std::string>{"to do 6", "done", "done", "done", "done", "done", "done"}));
}

// One action of a run's record: a file written whole with `content`, or a removal.
struct WrittenEntry {
  RecordedKind kind;
  std::u16string path;
  std::string content;
};

void WriteRecord(const std::u16string& root, const std::string& stamp,
                 const std::vector<WrittenEntry>& actions) {
  const Timestamp start = *Timestamp::parse(stamp);
  RunRecordWriter record(root, RunRecordStart{start, u"/source", u"", {}},
                         [] { return SyncResult{}; });
  for (const WrittenEntry& action : actions) {
    const std::int64_t number = record.plan(action.kind, action.path);
    record.commit();
    if (action.kind != RecordedKind::Delete) {
      record.fileHashed(number, action.path, action.content.size(), HashOf(action.content));
    }
    record.ended(number, RecordedEnd::Done);
  }
  record.finish(RecordedStatus::Completed, start, {});
}

// The carried hashes as "path size hash-of writer" lines, `contents` naming the hashes.
std::vector<std::string> CarriedLines(const std::u16string& root,
                                      const std::vector<std::string>& contents) {
  const FoundCarriedHashes found = ReadCarriedHashes(root);
  EXPECT_EQ(found.state, FoundCarriedHashes::State::Read) << found.problem;
  std::vector<std::string> lines;
  for (const auto& [path, file] : found.hashes.files) {
    std::string content = "?";
    for (const std::string& candidate : contents) {
      if (HashOf(candidate) == file.hash) content = candidate;
    }
    lines.push_back(ToUtf8(path) + " " + std::to_string(file.size) + " " + content + " " +
                    file.writer);
  }
  return lines;
}

// The records of runs older than every history folder left go; what they vouch for that is
// still in the store (not changed by the oldest run that stays) is carried forward first.
class CarryHashesTest : public PruneTest {
 protected:
  CarryHashesTest() {
    WriteTestFile(JoinPath(root, u"history\\" + AsciiToUtf16(Before(100)) + u"\\x.txt"), "x");
    WriteTestFile(JoinPath(root, u"logs\\notes.txt"), "user file");
  }

  std::vector<std::string> records() { return NamesIn(RunRecordsFolder(root)); }

  const std::u16string root = temp.path(u"dest");
  const std::vector<std::string> contents{"a1", "a2", "keep", "gone"};
};

TEST_F(CarryHashesTest, RecordsThatGoLeaveTheirHashesOfFilesStillInTheStore) {
  WriteRecord(root, Before(300),
              {{RecordedKind::Add, u"\\a.txt", "a1"},
               {RecordedKind::Add, u"\\keep.txt", "keep"},
               {RecordedKind::Add, u"\\gone.txt", "gone"}});
  WriteRecord(root, Before(200), {{RecordedKind::Replace, u"\\a.txt", "a2"}});
  // The oldest run that stays removed gone.txt: it went into history\<200 hours ago>, which
  // has gone too.
  WriteRecord(root, Before(100), {{RecordedKind::Delete, u"\\gone.txt", ""}});
  BackupStore store(root, kRunStart, logger);

  EXPECT_EQ(ApplyRetention(RetentionPolicy{}, store, logger, RetentionMode::Delete), 0);

  EXPECT_EQ(records(), Sorted({"carried.hashes", Before(100) + ".record"}));
  EXPECT_EQ(CarriedLines(root, contents),
            (std::vector<std::string>{"\\a.txt 2 a2 " + Before(200),
                                      "\\keep.txt 4 keep " + Before(300)}));
  EXPECT_EQ(ReadCarriedHashes(root).hashes.asOf->toString(), Before(200));
}

// A record whose removal failed once is in the carried hashes already: folding it in again,
// after the newer runs, would bring back what they replaced.
TEST_F(CarryHashesTest, ARecordCarriedBeforeIsNotCarriedAgain) {
  WriteRecord(root, Before(300), {{RecordedKind::Add, u"\\a.txt", "a1"}});
  CarriedHashes carried;
  carried.asOf = Timestamp::parse(Before(200));
  carried.files[u"\\a.txt"] = CarriedHash{2, HashOf("a2"), Before(200)};
  carried.files[u"\\keep.txt"] = CarriedHash{4, HashOf("keep"), Before(300)};
  WriteCarriedHashes(root, carried);
  BackupStore store(root, kRunStart, logger);

  EXPECT_EQ(ApplyRetention(RetentionPolicy{}, store, logger, RetentionMode::Delete), 0);

  EXPECT_EQ(records(), std::vector<std::string>{"carried.hashes"});
  EXPECT_EQ(CarriedLines(root, contents),
            (std::vector<std::string>{"\\a.txt 2 a2 " + Before(200),
                                      "\\keep.txt 4 keep " + Before(300)}));
}

// A damaged carried file is named, and what the records that go vouch for is still carried.
TEST_F(CarryHashesTest, ADamagedCarriedFileIsNamedAndReplaced) {
  WriteRecord(root, Before(300), {{RecordedKind::Add, u"\\a.txt", "a1"}});
  WriteTestFile(CarriedHashesPath(root), "tessaleaf carried hashes\t1\ncheck\t0\n");
  BackupStore store(root, kRunStart, logger);
  const std::string before = console();

  EXPECT_EQ(ApplyRetention(RetentionPolicy{}, store, logger, RetentionMode::Delete), 1);

  EXPECT_EQ(console().substr(before.size()),
            "   DAMAGED : " + ToConsolePath(CarriedHashesPath(root)) +
                " : its check does not match what it holds : the hashes it carried are lost\n");
  EXPECT_EQ(records(), std::vector<std::string>{"carried.hashes"});
  EXPECT_EQ(CarriedLines(root, contents), std::vector<std::string>{"\\a.txt 2 a1 " + Before(300)});
}

// The carried file cannot be put in place (a full disk, a refused rename).
class RefusingCarryPlatform : public ConsoleCapturePlatform {
 public:
  void rename(const std::u16string& from, const std::u16string& to) override {
    if (to.ends_with(u"carried.hashes")) {
      throw FileSystemError("rename", from, to, "No space left on device");
    }
    ConsoleCapturePlatform::rename(from, to);
  }
};

TEST(CarryHashesFailureTest, RecordsWhoseHashesCannotBeCarriedStay) {
  TempFolder temp;
  const std::u16string root = temp.path(u"dest");
  WriteTestFile(JoinPath(root, u"history\\" + AsciiToUtf16(Before(100)) + u"\\x.txt"), "x");
  WriteRecord(root, Before(300), {{RecordedKind::Add, u"\\a.txt", "a1"}});
  WriteRecord(root, Before(200), {{RecordedKind::Add, u"\\b.txt", "b"}});
  RefusingCarryPlatform platform;
  ScopedPlatform scoped(platform);
  Logger logger;
  BackupStore store(root, kRunStart, logger);

  EXPECT_EQ(ApplyRetention(RetentionPolicy{}, store, logger, RetentionMode::Delete), 2);

  logger.waitUntilShown();
  std::string expected;
  for (const std::string& stamp : {Before(300), Before(200)}) {
    const FileSystemError refused("rename", JoinPath(RunRecordsFolder(root), u"carried.hashes.new"),
                                  CarriedHashesPath(root), "No space left on device");
    expected += "   DELETE ERROR : " +
                ToConsolePath(JoinPath(RunRecordsFolder(root), AsciiToUtf16(stamp + ".record"))) +
                " : its hashes could not be carried forward (" + refused.what() + ")\n";
  }
  EXPECT_EQ(platform.console(), expected);
  EXPECT_EQ(ReadCarriedHashes(root).state, FoundCarriedHashes::State::Absent);
  EXPECT_EQ(NamesIn(RunRecordsFolder(root)),
            Sorted({Before(300) + ".record", Before(200) + ".record", "carried.hashes.new"}));
}

}  // namespace
}  // namespace tessaleaf
