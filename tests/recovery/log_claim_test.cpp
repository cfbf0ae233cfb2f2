/*
 * Checks how a temporary log is tied to the store its run writes to. A LogClaim leaves a small
 * file beside the log for as long as the object lives, and ClaimsOnStore finds such files again by
 * the store's path or identity. The fixture points the temporary log folder at a test folder, so
 * claims made there are the ones searched.
 */
#include "recovery/log_claim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "paths/text.h"
#include "platform/platform.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::TempFolder;
using testing::WriteTestFile;

// Temporary logs live in a folder of the test's own.
class TemporaryFolderPlatform : public ForwardingPlatform {
 public:
  explicit TemporaryFolderPlatform(std::u16string folder) : folder_(std::move(folder)) {}
  std::u16string temporaryLogFolder(std::u16string_view) override { return folder_; }

 private:
  std::u16string folder_;
};

class LogClaimTest : public ::testing::Test {
 protected:
  TempFolder temp;
  // Declared after temp, whose path it needs, and before scoped, which refers to it; members are
  // built in this order and destroyed in reverse.
  TemporaryFolderPlatform platform{temp.path()};
  ScopedPlatform scoped{platform};
  // The accented letters make the path differ between UTF-16 and the UTF-8 of a claim file, so
  // matching depends on the conversion.
  const std::u16string store = u"\\\\?\\D:\\Backup \u00e9t\u00e9";
};

TEST_F(LogClaimTest, AClaimNamesItsStoreAndRunUntilItIsDestroyed) {
  const std::u16string log = temp.path(u"log_0123.txt");
  {
    const LogClaim claim(log, store, std::nullopt, "2024-03-05T142530+0100");
    const std::vector<ClaimedLog> found = ClaimsOnStore(store, std::nullopt);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].logPath, log);
    EXPECT_EQ(found[0].claimPath, temp.path(u"log_0123.store"));
    EXPECT_EQ(found[0].runName, "2024-03-05T142530+0100");
    // Only this very store: not one whose path merely begins the same.
    EXPECT_TRUE(ClaimsOnStore(store + u"2", std::nullopt).empty());
    EXPECT_TRUE(ClaimsOnStore(u"\\\\?\\D:\\Backup", std::nullopt).empty());
  }
  EXPECT_TRUE(ClaimsOnStore(store, std::nullopt).empty());
  // Looks for the file itself, since an empty result could also mean a claim left behind but
  // skipped.
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"log_0123.store")));
}

TEST_F(LogClaimTest, FilesThatAreNoClaimsAreSkipped) {
  // The text files name the very store asked for, so their shape alone can rule them out: a wrong
  // first line, no run line, a line too many, or an id without a value. The fourth is a folder
  // with a claim's name.
  const std::string storeLine = "store " + ToUtf8(store) + "\n";
  WriteTestFile(temp.path(u"log_a.store"), "something else\n" + storeLine + "run x\n");
  WriteTestFile(temp.path(u"log_b.store"), "tessaleaf temporary log claim 1\n" + storeLine);
  WriteTestFile(temp.path(u"log_c.store"),
                "tessaleaf temporary log claim 1\n" + storeLine + "run x\nmore\n");
  WriteTestFile(temp.path(u"log_d.store\\inside.txt"), "a folder");
  WriteTestFile(temp.path(u"log_e.store"),
                "tessaleaf temporary log claim 2\n" + storeLine + "id \nrun x\n");
  EXPECT_TRUE(ClaimsOnStore(store, std::nullopt).empty());
}

// A store reached under another drive letter or mount point is the same store: a claim that
// names its identity is found whatever path it names; one naming another identity is another
// store's, even at the same path. Claims without an identity still match by path.
TEST_F(LogClaimTest, AClaimIsMatchedOnTheStoresIdentityBeforeItsPath) {
  // All three stay alive through the loop. Asking for aa11 at the shared path finds the first by
  // identity and the third by path, but not the second, which names bb22; asking without an
  // identity finds all three by path.
  const LogClaim withId(temp.path(u"log_1.txt"), store, std::string("aa11"), "2024-01-01T000000+0000");
  const LogClaim other(temp.path(u"log_2.txt"), store, std::string("bb22"), "2024-01-02T000000+0000");
  const LogClaim older(temp.path(u"log_3.txt"), store, std::nullopt, "2024-01-03T000000+0000");
  struct Case {
    std::u16string path;
    std::optional<std::string> id;
    std::vector<std::string> runs;
  };
  const std::vector<Case> cases = {
      {u"\\\\?\\E:\\Moved", std::string("aa11"), {"2024-01-01T000000+0000"}},
      {store, std::string("aa11"), {"2024-01-01T000000+0000", "2024-01-03T000000+0000"}},
      {store, std::nullopt,
       {"2024-01-01T000000+0000", "2024-01-02T000000+0000", "2024-01-03T000000+0000"}},
      {u"\\\\?\\E:\\Moved", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path) + " " + c.id.value_or("(none)"));
    std::vector<std::string> runs;
    for (const ClaimedLog& claimed : ClaimsOnStore(c.path, c.id)) runs.push_back(claimed.runName);
    // Sorted so that the order in which claims are found does not matter.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, c.runs);
  }
}

TEST_F(LogClaimTest, ALogWithoutAFolderOfItsOwnGetsNoClaim) {
  // The claim path swaps .txt for .store in the log's own folder; a bare name or another extension
  // gives an empty path.
  EXPECT_EQ(ClaimPathOf(u"log_0123.txt"), u"");
  EXPECT_EQ(ClaimPathOf(temp.path(u"log_0123.log")), u"");
}

}  // namespace
}  // namespace tessaleaf
