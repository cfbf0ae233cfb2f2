/*
 * Checks the small claim file that ties a temporary log to a store and a run. The file exists
 * beside the log's path as long as its LogClaim object does, and ClaimsOnStore finds it again by
 * the store. The fixture points the temporary log folder at a folder of the test, so claims of
 * real runs stay out of the results.
 */
#include "log/log_claim.h"

#include <gtest/gtest.h>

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
  // The order matters: platform takes its path from temp, and scoped refers to platform.
  // Destruction runs backwards, so scoped ends first.
  TempFolder temp;
  TemporaryFolderPlatform platform{temp.path()};
  ScopedPlatform scoped{platform};
  const std::u16string store = u"\\\\?\\D:\\Backup \u00e9t\u00e9";
};

TEST_F(LogClaimTest, AClaimNamesItsStoreAndRunUntilItIsDestroyed) {
  const std::u16string log = temp.path(u"log_0123.txt");
  {
    const LogClaim claim(log, store, "2024-03-05T142530+0100");
    const std::vector<ClaimedLog> found = ClaimsOnStore(store);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].logPath, log);
    EXPECT_EQ(found[0].claimPath, temp.path(u"log_0123.store"));
    EXPECT_EQ(found[0].runName, "2024-03-05T142530+0100");
    // Only this very store: not one whose path merely begins the same.
    EXPECT_TRUE(ClaimsOnStore(store + u"2").empty());
    EXPECT_TRUE(ClaimsOnStore(u"\\\\?\\D:\\Backup").empty());
  }
  EXPECT_TRUE(ClaimsOnStore(store).empty());
  EXPECT_FALSE(NativePlatform().exists(temp.path(u"log_0123.store")));
}

TEST_F(LogClaimTest, FilesThatAreNoClaimsAreSkipped) {
  const std::string storeLine = "store " + ToUtf8(store) + "\n";
  // The first three files name the right store, so only their form rules them out: a wrong first
  // line, no run line, a line too many. The fourth is a folder with a claim's name.
  WriteTestFile(temp.path(u"log_a.store"), "something else\n" + storeLine + "run x\n");
  WriteTestFile(temp.path(u"log_b.store"), "tessaleaf temporary log claim 1\n" + storeLine);
  WriteTestFile(temp.path(u"log_c.store"),
                "tessaleaf temporary log claim 1\n" + storeLine + "run x\nmore\n");
  WriteTestFile(temp.path(u"log_d.store\\inside.txt"), "a folder");
  EXPECT_TRUE(ClaimsOnStore(store).empty());
}

TEST_F(LogClaimTest, ALogWithoutAFolderOfItsOwnGetsNoClaim) {
  EXPECT_EQ(ClaimPathOf(u"log_0123.txt"), u"");
  // This path has a folder; its ending, .log instead of .txt, is what leaves it without a claim.
  EXPECT_EQ(ClaimPathOf(temp.path(u"log_0123.log")), u"");
}

}  // namespace
}  // namespace tessaleaf
