#include "backup/program.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/console_text.h"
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

// The real file system with the run's temporary log folder inside the test's folder, so that
// a test can see it emptied; and with the faults a test asks for.
class ProgramPlatform : public ConsoleCapturePlatform {
 public:
  explicit ProgramPlatform(std::u16string logFolder) : logFolder_(std::move(logFolder)) {}

  void refuseRemovals() { refuseRemovals_ = true; }
  void refuseLogFolder() { refuseLogFolder_ = true; }
  void failConsoleQueries() { failConsoleQueries_ = true; }

  bool isConsole(StandardStream stream) override {
    if (failConsoleQueries_) throw std::runtime_error("the console cannot be asked");
    return ConsoleCapturePlatform::isConsole(stream);
  }

  std::u16string temporaryLogFolder(std::u16string_view) override {
    if (refuseLogFolder_) {
      throw FileSystemError("temporary_folder", logFolder_, "is open to other users");
    }
    real().createFolders(logFolder_);
    return logFolder_;
  }
  void removeAll(const std::u16string& path) override {
    if (refuseRemovals_) throw FileSystemError("remove_all", path, "Access is denied.");
    ConsoleCapturePlatform::removeAll(path);
  }

 private:
  std::u16string logFolder_;
  bool refuseRemovals_ = false;
  bool refuseLogFolder_ = false;
  bool failConsoleQueries_ = false;
};

std::set<std::string> NamesIn(const std::u16string& folder) {
  std::set<std::string> names;
  NativePlatform().listFolder(folder,
                              [&names](EntryInfo&& entry) { names.insert(ToUtf8(entry.name)); });
  return names;
}

std::string LastLine(const std::string& text) {
  const std::size_t end = text.size() - (text.ends_with('\n') ? 1 : 0);
  const std::size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

class RunProgramTest : public ::testing::Test {
 protected:
  RunProgramTest() {
    AddFile(temp.path(), u"src\\a.txt", "a");
    AddFolder(temp.path(), u"dst");
  }

  int run(std::vector<std::u16string> options = {}) {
    std::vector<std::u16string> arguments{u"tessaleaf"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(temp.path(u"src"));
    arguments.push_back(temp.path(u"dst"));
    ScopedPlatform scoped(platform);
    return RunProgram(arguments);
  }

  TempFolder temp;
  ProgramPlatform platform{temp.path(u"logtemp")};
};

TEST_F(RunProgramTest, ACompletedRunExitsWithZeroAndLeavesNoTemporaryLog) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(LastLine(platform.console()).rfind("Done in ", 0), 0u) << platform.console();
  EXPECT_EQ(NamesIn(temp.path(u"logtemp")), std::set<std::string>{});
}

TEST_F(RunProgramTest, ARefusedRunExitsWithOne) {
  NativePlatform().removeAll(temp.path(u"dst"));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(platform.console(),
            "Error : missing destination directory \"" + ToConsolePath(temp.path(u"dst")) + "\"\n");
}

// A store whose folders cannot be removed (here the empty history folder a cut-off first run
// of an earlier build left): the error ends the run on one line of its output, and the log
// service still shuts down in order.
TEST_F(RunProgramTest, AnErrorRaisedByTheRunIsOneLineAndExitsWithOne) {
  AddFolder(temp.path(), u"dst\\latest_2024-01-01T000000+0000");
  AddFolder(temp.path(), u"dst\\history\\0-00-00T000000+0000");
  platform.refuseRemovals();
  EXPECT_EQ(run(), 1);
  const std::string console = platform.console();
  const std::u16string firstHistory = temp.path(u"dst\\history\\0-00-00T000000+0000");
  EXPECT_EQ(LastLine(console), "Error : " + std::string(FileSystemError("remove_all", firstHistory,
                                                                         "Access is denied.")
                                                             .what()))
      << console;
  EXPECT_EQ(console.find("Done in "), std::string::npos) << console;
  // The run had opened the store: its log is archived, the error line last.
  const std::set<std::string> logs = NamesIn(temp.path(u"dst\\logs"));
  ASSERT_EQ(logs.size(), 1u);
  std::string archived = testing::ReadTestFile(temp.path(u"dst\\logs\\" + FromUtf8(*logs.begin())));
  std::erase(archived, '\r');  // the Windows build stores CR LF
  EXPECT_EQ(archived, console);
  EXPECT_EQ(NamesIn(temp.path(u"logtemp")), std::set<std::string>{});
}

// The rules are read before the store is opened: the error names the file and the line, and
// the destination is left as it was.
TEST_F(RunProgramTest, ARulesFileThatIsNotUtf8EndsTheRunBeforeTheStoreIsTouched) {
  testing::WriteTestFile(temp.path(u"rules.txt"), "\\ok\n\\caf\xe9\n");
  EXPECT_EQ(run({u"--exclude", temp.path(u"rules.txt")}), 1);
  EXPECT_EQ(platform.console(), "Error : exclusion rules file \"" +
                                    ToConsolePath(temp.path(u"rules.txt")) +
                                    "\" line 2 is not UTF-8 text\n");
  EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{});
}

// A console that fails when the status line asks about it: the program still ends with one
// line naming the reason, as any run stopped by an error does.
TEST_F(RunProgramTest, AConsoleThatFailsWhenAskedAboutEndsWithOneLine) {
  platform.failConsoleQueries();
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(platform.console(), "Error : the console cannot be asked\n");
  EXPECT_EQ(NamesIn(temp.path(u"logtemp")), std::set<std::string>{});
}

TEST_F(RunProgramTest, ALogServiceThatCannotStartIsReportedOnStandardOutput) {
  platform.refuseLogFolder();
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(platform.console(),
            "Error : " +
                std::string(FileSystemError("temporary_folder", temp.path(u"logtemp"),
                                            "is open to other users")
                                .what()) +
                "\n");
  EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{});
}

}  // namespace
}  // namespace tessaleaf
