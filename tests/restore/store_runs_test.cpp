#include "restore/store_runs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "paths/text.h"
#include "store/record_reader.h"
#include "store/record_format.h"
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

}  // namespace
}  // namespace tessaleaf
