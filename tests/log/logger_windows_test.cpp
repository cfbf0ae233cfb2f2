// The log file as Windows tools expect it: text mode, under the user's temporary folder.
#include <gtest/gtest.h>

#include <string>

#include "log/logger.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

TEST(LoggerWindowsTest, LinesEndInCarriageReturnAndLineFeedInTheFile) {
  Logger logger;
  logger.writeLine("first");
  logger.write("second\nthird");
  logger.waitUntilShown();
  EXPECT_EQ(testing::ReadTestFile(logger.logFilePath()), "first\r\nsecond\r\nthird");
}

TEST(LoggerWindowsTest, TheFileLivesInTheTessaleafFolderOfTheTemporaryFolder) {
  Logger logger;
  const std::u16string& path = logger.logFilePath();
  const std::size_t separator = path.rfind(u'\\');
  ASSERT_NE(separator, std::u16string::npos);
  EXPECT_EQ(path.substr(0, separator), TemporaryLogFolder());
  EXPECT_TRUE(path.substr(0, separator).ends_with(u"\\Tessaleaf"));
}

}  // namespace
}  // namespace tessaleaf
