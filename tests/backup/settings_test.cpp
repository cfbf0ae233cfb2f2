#include "backup/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "support/forwarding_platform.h"

namespace tessaleaf {
namespace {

// The program's name is the one its users type: tessaleaf.exe on Windows, tessaleaf on Linux.
const std::string kUsage =
    "Tessaleaf v0.2\n"
    "usage : " +
    std::string(ProgramFileName()) +
    " [options] source_path dest_path \n"
    "\n"
    "positional arguments : \n"
    "source_path : source directory path\n"
    "dest_path : destination directory path\n"
    "\n"
    "optional arguments : \n"
    "--allow-empty-source : allow an empty source directory to empty the mirror\n"
    "--compare-contents : also read every file whose size and time match in the source and the "
    "mirror, and copy again those whose contents differ (reads all their contents: slow)\n"
    "--dry-run : compute difference between source and destination, without modifying "
    "destination.\n"
    "--exclude FILE : file containing exclusion rules (at most one)\n"
    "--fetch-online-only : download and back up cloud files that are only online (left out "
    "otherwise)\n"
    "--help : show usage\n"
    "--no-progress : do not show the status line on the terminal\n"
    "--source-moved : the source folder has moved (to another drive or path) since the last "
    "backup into this store: back it up into the store all the same\n"
    "--threads N : copy up to N files at once (1 to 64, default 8; 1 copies one file after the "
    "other)\n"
    "--verify-source : read every file whose size and time match in the source and the mirror, "
    "list those whose contents differ and every entry the mirror lacks or holds at another size "
    "or time, and change nothing (reads all their contents: slow)\n"
    "--version : show the version\n"
    "-h : show usage\n";

std::vector<std::u16string> CommandLine(const std::vector<std::u16string>& arguments) {
  std::vector<std::u16string> line{u"tessaleaf.exe"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

std::string Shown(const std::vector<std::u16string>& arguments) {
  std::string shown;
  for (const std::u16string& argument : arguments) shown += "[" + ToConsoleText(argument) + "] ";
  return shown;
}

struct ExitCase {
  std::vector<std::u16string> arguments;
  std::string text;
  int exitStatus;
};

TEST(ReadSettingsTest, UsageAndCommandLineErrorsEndTheProgram) {
  std::vector<ExitCase> cases = {
      {{u"-h"}, kUsage, 0},
      {{u"--help"}, kUsage, 0},
      {{u"--dry-run", u"-h"}, kUsage, 0},
      {{u"--help", u"-x"}, kUsage, 0},
      {{u"--version"}, "Tessaleaf v0.2\n", 0},
      {{u"--version", u"a", u"b", u"c"}, "Tessaleaf v0.2\n", 0},
      {{u"--version", u"-h"}, kUsage, 0},
      {{u"-x", u"--version"}, "Invalid argument : -x\n" + kUsage + "\n", -1},
      // A second rules file would silently replace the first.
      {{u"--exclude", u"r1", u"--exclude", u"r2", u"a", u"b"},
       "Invalid argument : --exclude given twice\n" + kUsage + "\n",
       -1},
      // -h ahead of the point where parsing stopped wins over the error.
      {{u"-h", u"-x"}, kUsage, 0},
      {{u"-h", u"a", u"b", u"c"}, kUsage, 0},
      // Parsing stopped at -x, so -h was never seen.
      {{u"-x", u"-h"}, "Invalid argument : -x\n" + kUsage + "\n", -1},
      {{}, "Missing arguments\n" + kUsage + "\n", -1},
      {{u"C:\\src", u"D:\\dst", u"--dry-run"},
       "Too many arguments : options go before the paths (--dry-run)\n" + kUsage + "\n",
       -1},
      {{u"--exclude"}, "Missing arguments : --exclude needs a FILE\n" + kUsage + "\n", -1},
      {{u"", u"D:\\dst"}, "Invalid argument : empty path\n" + kUsage + "\n", -1},
      {{u"C:\\src", u""}, "Invalid argument : empty path\n" + kUsage + "\n", -1},
  };
  // A number of copies at once that is no whole number from 1 to 64.
  for (const std::u16string bad : {u"0", u"65", u"-2", u"4x", u""}) {
    cases.push_back({{u"--threads", bad, u"a", u"b"},
                     "Invalid argument : --threads " + ToUtf8(bad) + " (a number from 1 to 64)\n" +
                         kUsage + "\n",
                     -1});
  }
  for (const ExitCase& c : cases) {
    SCOPED_TRACE("arguments: " + Shown(c.arguments));
    const SettingsOutcome outcome = ReadSettings(CommandLine(c.arguments));
    const auto* early = std::get_if<EarlyExit>(&outcome);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->text, c.text);
    EXPECT_EQ(early->exitStatus, c.exitStatus);
  }
}

Settings SettingsFrom(const std::vector<std::u16string>& arguments) {
  SettingsOutcome outcome = ReadSettings(CommandLine(arguments));
  if (const auto* early = std::get_if<EarlyExit>(&outcome)) {
    ADD_FAILURE() << "ended early: " << early->text;
    return Settings(u"?", u"?");
  }
  return std::get<Settings>(std::move(outcome));
}

TEST(ReadSettingsTest, PlainRunHasTheFixedDefaults) {
  const Settings settings = SettingsFrom({u"C:\\src", u"D:\\dst"});
  EXPECT_EQ(settings.sourcePath, u"\\\\?\\C:\\src");
  EXPECT_EQ(settings.destinationPath, u"\\\\?\\D:\\dst");
  EXPECT_EQ(settings.exclusionFile, u"");
  EXPECT_FALSE(settings.dryRun);
  EXPECT_FALSE(settings.allowEmptySource);
  EXPECT_FALSE(settings.sourceMoved);
  EXPECT_FALSE(settings.fetchOnlineOnly);
  EXPECT_TRUE(settings.showProgress);
  EXPECT_EQ(settings.retentionDays, 30);
  EXPECT_EQ(settings.retentionKeepNewest, 1);
  EXPECT_EQ(settings.copyThreads, kDefaultCopyThreads);
}

TEST(ReadSettingsTest, TheNumberOfCopiesAtOnceIsTakenFromOneTo64) {
  for (const auto& [typed, count] : std::vector<std::pair<std::u16string, std::int32_t>>{
           {u"1", 1}, {u"4", 4}, {u"08", 8}, {u"64", 64}}) {
    EXPECT_EQ(SettingsFrom({u"--threads", typed, u"a", u"b"}).copyThreads, count) << ToUtf8(typed);
  }
}

TEST(ReadSettingsTest, OptionsReachTheSettings) {
  const Settings settings =
      SettingsFrom({u"--dry-run", u"--allow-empty-source", u"--no-progress", u"--source-moved",
                    u"--fetch-online-only", u"--exclude", u"rules.txt", u"a", u"b"});
  EXPECT_TRUE(settings.dryRun);
  EXPECT_TRUE(settings.fetchOnlineOnly);
  EXPECT_TRUE(settings.allowEmptySource);
  EXPECT_TRUE(settings.sourceMoved);
  EXPECT_FALSE(settings.showProgress);
  // Kept as typed: a relative rules file stays relative to the current folder.
  EXPECT_EQ(settings.exclusionFile, u"rules.txt");
  EXPECT_EQ(settings.copyThreads, kDefaultCopyThreads);
  EXPECT_EQ(settings.retentionDays, 30);
  EXPECT_EQ(settings.retentionKeepNewest, 1);
}

// On Linux a name that is not UTF-8 reaches the program as lone surrogates (the native-name
// mapping) and is a legal path; on Windows a command line is UTF-16, and one that is not valid
// UTF-16 is refused as before.
TEST(ReadSettingsTest, ArgumentsThatAreNotValidUtf16) {
  const std::vector<std::u16string> arguments = {u"--exclude", u"r\xDCE9", u"/s\xDCFF", u"d\xD800"};
  const SettingsOutcome outcome = ReadSettings(CommandLine(arguments));
  if (IsNativeText(u"\xDCE9")) {
    const auto* settings = std::get_if<Settings>(&outcome);
    ASSERT_NE(settings, nullptr) << std::get<EarlyExit>(outcome).text;
    EXPECT_EQ(settings->exclusionFile, u"r\xDCE9");
    EXPECT_EQ(settings->sourcePath, u"\\\\?\\/s\xDCFF");
    EXPECT_EQ(settings->destinationPath, u"\\\\?\\d\xD800");
  } else {
    const auto* early = std::get_if<EarlyExit>(&outcome);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->text, "Invalid argument : bad conversion\n" + kUsage + "\n");
    EXPECT_EQ(early->exitStatus, -1);
    // Even -h ahead of it: nothing of such a command line is read.
    const SettingsOutcome withHelp = ReadSettings(CommandLine({u"-h", u"\xDC01"}));
    ASSERT_NE(std::get_if<EarlyExit>(&withHelp), nullptr);
    EXPECT_EQ(std::get<EarlyExit>(withHelp).exitStatus, -1);
  }
}

// A platform that makes every typed path whole by putting it under W:\whole\, to show which
// paths reach that step and in which form.
class WholePathPlatform : public ForwardingPlatform {
 public:
  std::u16string fullPath(const std::u16string& path) override {
    asked.push_back(path);
    return u"W:\\whole\\" + path;
  }
  std::vector<std::u16string> asked;
};

// The extended-length prefix switches off the platform's own reading of relative paths, "/",
// "." and ".."; so a typed path is made whole first, except one already in extended form.
TEST(ReadSettingsTest, DirectoryPathsAreMadeWholeBeforeTheirPrefix) {
  WholePathPlatform platform;
  ScopedPlatform scoped(platform);
  struct PathCase {
    std::u16string typed;
    std::u16string asked;  // empty when the platform is not asked
    std::u16string stored;
  };
  const std::vector<PathCase> cases = {
      {u".\\src", u".\\src", u"\\\\?\\W:\\whole\\.\\src"},
      // A bare drive names its root, not its current folder.
      {u"C:", u"C:\\", u"\\\\?\\W:\\whole\\C:\\"},
      {u"\\\\?\\C:\\x", u"", u"\\\\?\\C:\\x"},
      {u"\\\\?\\UNC\\srv\\sh", u"", u"\\\\?\\UNC\\srv\\sh"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE("typed: " + ToConsoleText(c.typed));
    platform.asked.clear();
    const Settings settings = SettingsFrom({u"--exclude", c.typed, c.typed, c.typed});
    EXPECT_EQ(settings.sourcePath, c.stored);
    EXPECT_EQ(settings.destinationPath, c.stored);
    // The rules file is opened as typed, without the prefix: nothing to make whole.
    EXPECT_EQ(settings.exclusionFile, c.typed);
    const std::vector<std::u16string> asked = c.asked.empty()
                                                  ? std::vector<std::u16string>{}
                                                  : std::vector<std::u16string>{c.asked, c.asked};
    EXPECT_EQ(platform.asked, asked);
  }
}

// Paths that are whole already come through unchanged (on Linux none of these is made whole).
TEST(ReadSettingsTest, DirectoryPathsAreNormalisedAndTheRulesFileIsNot) {
  struct PathCase {
    std::u16string typed;
    std::u16string stored;
  };
  const std::vector<PathCase> cases = {
      {u"C:", u"\\\\?\\C:\\"},
      {u"\\\\server\\share\\data", u"\\\\?\\UNC\\server\\share\\data"},
      {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {u"D:\\backup\\", u"\\\\?\\D:\\backup\\"},
      // Text beyond Windows-1252 and beyond the basic plane comes through intact.
      {u"C:\\r\u00E9sum\u00E9\\\u65E5\\\xD83D\xDE00",
       u"\\\\?\\C:\\r\u00E9sum\u00E9\\\u65E5\\\xD83D\xDE00"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE("typed: " + ToConsoleText(c.typed));
    const Settings settings = SettingsFrom({u"--exclude", c.typed, c.typed, c.typed});
    EXPECT_EQ(settings.sourcePath, c.stored);
    EXPECT_EQ(settings.destinationPath, c.stored);
    EXPECT_EQ(settings.exclusionFile, c.typed);
  }
}

TEST(SettingsTest, ConstructionNormalisesBothPaths) {
  const Settings settings(u"C:", u"\\\\srv\\sh");
  EXPECT_EQ(settings.sourcePath, u"\\\\?\\C:\\");
  EXPECT_EQ(settings.destinationPath, u"\\\\?\\UNC\\srv\\sh");
  EXPECT_TRUE(settings.exclusionFile.empty());
  EXPECT_FALSE(settings.dryRun);
  EXPECT_EQ(settings.retentionDays, 30);
  EXPECT_EQ(settings.retentionKeepNewest, 1);
}

}  // namespace
}  // namespace tessaleaf
