#include "restore/store_runs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "paths/text.h"
#include "store/run_record.h"
#include "store/run_record_format.h"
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

}  // namespace
}  // namespace tessaleaf
