#include "restore/store_runs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "store/layout.h"
#include "store/record_format.h"
#include "store/record_reader.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::TempFolder;
using testing::WriteTestFile;

const std::string kRun = "2024-03-01T100000+0000";

// A record without its end is what a run cut off leaves, and is read as it is. When the run's
// archived log shows that the run ended, the record lost its end to damage, unless the run
// stopped because its record could not be written (a full disk): its error names the record.
TEST(ReadStoreRunsTest, ARecordWithoutItsEndIsDamagedWhenTheLogShowsTheRunEnded) {
  const std::string record = record_format::WithChecksums(
      "tessaleaf run record\t3\nstart\t" + kRun + "\nsource\t/d\nsynced\nplan\t1\tADD\t\\a\n");
  const std::string lost =
      "ends after line 5, before its archived log does (the log shows the run ended)";
  const struct {
    std::string name;
    std::optional<std::string> log;
    std::string damage;
  } cases[] = {
      {"no log", std::nullopt, ""},
      {"a log cut off with its run", "Destination sub-folder : latest_" + kRun + "\n", ""},
      {"a run that completed", "Executing : \nADD \\a\nDone in 0.1s\n", lost},
      {"a run stopped by another error", "Error : the store went away\n", lost},
      {"a run stopped writing its record",
       "Error : append failed: No space left on device [\"/s/.tessaleaf/runs/" + kRun +
           ".record\"]\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder store;
    WriteTestFile(store.path(FromUtf8(".tessaleaf\\runs\\" + kRun + ".record")), record);
    if (c.log) WriteTestFile(store.path(FromUtf8("logs\\log_" + kRun + ".txt")), *c.log);
    const StoreRuns runs = ReadStoreRuns(store.path());
    ASSERT_EQ(runs.runs.size(), 1u);
    EXPECT_EQ(runs.runs[0].recordDamage, c.damage);
    EXPECT_TRUE(runs.runs[0].hasRecord);
  }
}

// A record that cannot be read is named, never taken as no record: undoing its run is refused,
// while the run itself is restored as its archived log tells.
TEST(ReadStoreRunsTest, ARecordThatCannotBeReadRefusesTheRunsBeforeItsOwn) {
  const std::string first = "2024-03-01T100000+0000";
  const std::string second = "2024-03-02T100000+0000";
  TempFolder store;
  WriteTestFile(store.path(FromUtf8(".tessaleaf\\runs\\" + first + ".record")),
                record_format::WithChecksums("tessaleaf run record\t3\nstart\t" + first +
                                             "\nsynced\nfinish\tcompleted\t" + first +
                                             "\nsynced\n"));
  WriteTestFile(store.path(FromUtf8(".tessaleaf\\runs\\" + second + ".record")),
                "tessaleaf run record\t3\t00000000\nstart\t" + second + "\t00000000\n");
  WriteTestFile(store.path(FromUtf8("logs\\log_" + second + ".txt")),
                "Destination sub-folder : latest_" + second +
                    "\nScanning source... 0s\nExecuting : \nDone in 0.1s\n");
  NativePlatform().createFolders(store.path(FromUtf8("history\\" + first)));
  NativePlatform().createFolders(store.path(FromUtf8("latest_" + second)));

  const StoreRuns runs = ReadStoreRuns(store.path());
  ASSERT_EQ(runs.runs.size(), 2u);
  EXPECT_EQ(runs.runs[1].recordDamage,
            "cannot be read (the checksum of its first line does not match)");
  const Restorability undo = CanRestoreAsOf(runs, 0);
  EXPECT_FALSE(undo.possible);
  EXPECT_EQ(undo.reason, "the record of run " + second +
                             " cannot be read (the checksum of its first line does not match)");
  EXPECT_TRUE(CanRestoreAsOf(runs, 1).possible) << CanRestoreAsOf(runs, 1).reason;
}

// A store whose records cannot be listed (a folder this account may not read, a disk error)
// must not look like a store of a build that kept none: its runs would then be undone by
// their logs alone, which name no entry exactly. Each run's record is named unreadable, with
// the reason, and undoing a run is refused as for any record that cannot be read.
class RecordsUnlistedPlatform : public ForwardingPlatform {
 public:
  explicit RecordsUnlistedPlatform(std::u16string records) : records_(std::move(records)) {}
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    if (folder != records_) return real().listFolder(folder, onEntry);
    return {ListingStatus::Failed, "Permission denied"};
  }

 private:
  std::u16string records_;
};

TEST(ReadStoreRunsTest, RecordsThatCannotBeListedAreNamedNeverTakenAsNone) {
  const std::string first = "2024-03-01T100000+0000";
  const std::string second = "2024-03-02T100000+0000";
  TempFolder store;
  for (const std::string& run : {first, second}) {
    WriteTestFile(store.path(FromUtf8(".tessaleaf\\runs\\" + run + ".record")),
                  record_format::WithChecksums(
                      "tessaleaf run record\t3\nstart\t" + run + "\nmirror\tlatest_" + run +
                      "\nsynced\nfinish\tcompleted\t" + run + "\nsynced\n"));
    WriteTestFile(store.path(FromUtf8("logs\\log_" + run + ".txt")),
                  "Destination sub-folder : latest_" + run +
                      "\nScanning source... 0s\nExecuting : \nDone in 0.1s\n");
  }
  NativePlatform().createFolders(store.path(FromUtf8("history\\" + first)));
  NativePlatform().createFolders(store.path(FromUtf8("latest_" + second)));
  ASSERT_TRUE(CanRestoreAsOf(ReadStoreRuns(store.path()), 0).possible) << "the records are whole";

  RecordsUnlistedPlatform platform(RunRecordsFolder(store.path()));
  const ScopedPlatform installed(platform);
  const StoreRuns runs = ReadStoreRuns(store.path());
  ASSERT_EQ(runs.runs.size(), 2u);
  const std::string unreadable = "cannot be read (" + ToConsoleText(u".tessaleaf\\runs") +
                                 " cannot be listed: Permission denied)";
  EXPECT_EQ(runs.runs[0].recordDamage, unreadable);
  EXPECT_EQ(runs.runs[1].recordDamage, unreadable);
  const Restorability undo = CanRestoreAsOf(runs, 0);
  EXPECT_FALSE(undo.possible);
  EXPECT_EQ(undo.reason, "the record of run " + second + " " + unreadable);
  // The newest run is the mirror, which its archived log tells.
  EXPECT_TRUE(CanRestoreAsOf(runs, 1).possible) << CanRestoreAsOf(runs, 1).reason;
}

}  // namespace
}  // namespace tessaleaf
