/*
 * Feeds command lines to ReadSettings and checks which of its two outcomes comes back: an
 * EarlyExit with a text and an exit status, or a Settings. CommandLine puts the program name in
 * front, so each case lists just what a user would type. SettingsFrom unwraps the successful
 * outcome for the tests that look at single fields, and reports a failure if the parsing ended
 * early. The last test builds a Settings directly, which shows that the paths are normalised on
 * construction and not just by the parser.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

// Compared whole, so any change to the usage text must be repeated here. A plain -h expects
// exactly this text, while an error puts its own line ahead of it and one more newline after it.
const std::string kUsage =
    "Tessaleaf v0.2\n"
    "usage : tessaleaf.exe [options] source_path dest_path \n"
    "\n"
    "positional arguments : \n"
    "source_path : source directory path\n"
    "dest_path : destination directory path\n"
    "\n"
    "optional arguments : \n"
    "--allow-empty-source : allow an empty source directory to empty the mirror\n"
    "--dry-run : compute difference between source and destination, without modifying "
    "destination.\n"
    "--exclude : file containing exclusion rules\n"
    "--no-progress : do not show the status line on the terminal\n"
    "-h : show usage\n";

std::vector<std::u16string> CommandLine(const std::vector<std::u16string>& arguments) {
  // ReadSettings has to skip this first element: with no arguments the line still holds one entry,
  // and the expected answer is "Missing arguments".
  std::vector<std::u16string> line{u"tessaleaf.exe"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

std::string Shown(const std::vector<std::u16string>& arguments) {
  std::string shown;
  // The brackets keep an empty argument visible in the trace and show where one argument ends.
  for (const std::u16string& argument : arguments) shown += "[" + ToConsoleText(argument) + "] ";
  return shown;
}

struct ExitCase {
  std::vector<std::u16string> arguments;
  std::string text;
  int exitStatus;
};

TEST(ReadSettingsTest, UsageAndCommandLineErrorsEndTheProgram) {
  // Options must come before the paths: in C:\src D:\dst --dry-run the last word counts as a third
  // path, hence "Too many arguments". The lone surrogates \xD800 and \xDC01 have no valid
  // conversion, and that error wins even over an -h ahead of it.
  const std::vector<ExitCase> cases = {
      {{u"-h"}, kUsage, 0},
      {{u"--dry-run", u"-h"}, kUsage, 0},
      // -h ahead of the point where parsing stopped wins over the error.
      {{u"-h", u"-x"}, kUsage, 0},
      {{u"-h", u"a", u"b", u"c"}, kUsage, 0},
      // Parsing stopped at -x, so -h was never seen.
      {{u"-x", u"-h"}, "Invalid argument : -x\n" + kUsage + "\n", -1},
      {{}, "Missing arguments\n" + kUsage + "\n", -1},
      {{u"C:\\src", u"D:\\dst", u"--dry-run"}, "Too many arguments\n" + kUsage + "\n", -1},
      {{u"--exclude"}, "Missing arguments\n" + kUsage + "\n", -1},
      {{u"", u"D:\\dst"}, "Invalid argument : empty path\n" + kUsage + "\n", -1},
      {{u"C:\\src", u""}, "Invalid argument : empty path\n" + kUsage + "\n", -1},
      {{u"C:\\src\xD800", u"D:\\dst"}, "Invalid argument : bad conversion\n" + kUsage + "\n", -1},
      {{u"-h", u"\xDC01"}, "Invalid argument : bad conversion\n" + kUsage + "\n", -1},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE("arguments: " + Shown(c.arguments));
    const SettingsOutcome outcome = ReadSettings(CommandLine(c.arguments));
    const auto* early = std::get_if<EarlyExit>(&outcome);
    // Stops the whole test, because the lines below dereference the pointer.
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->text, c.text);
    EXPECT_EQ(early->exitStatus, c.exitStatus);
  }
}

Settings SettingsFrom(const std::vector<std::u16string>& arguments) {
  SettingsOutcome outcome = ReadSettings(CommandLine(arguments));
  if (const auto* early = std::get_if<EarlyExit>(&outcome)) {
    ADD_FAILURE() << "ended early: " << early->text;
    // ADD_FAILURE does not leave the function, and the ASSERT macros cannot be used in one that
    // returns a value, so a dummy is returned and the caller's checks run on.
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
  EXPECT_TRUE(settings.showProgress);
  // No option in the usage text sets the retention, so every parsed command line should give 30
  // and 1.
  EXPECT_EQ(settings.retentionDays, 30);
  EXPECT_EQ(settings.retentionKeepNewest, 1);
}

TEST(ReadSettingsTest, OptionsReachTheSettings) {
  // --exclude takes rules.txt as its value, which leaves a and b as the two paths.
  const Settings settings = SettingsFrom({u"--dry-run", u"--allow-empty-source", u"--no-progress",
                                          u"--exclude", u"rules.txt", u"a", u"b"});
  EXPECT_TRUE(settings.dryRun);
  EXPECT_TRUE(settings.allowEmptySource);
  EXPECT_FALSE(settings.showProgress);
  // Kept as typed: a relative rules file stays relative to the current folder.
  EXPECT_EQ(settings.exclusionFile, u"rules.txt");
  EXPECT_EQ(settings.retentionDays, 30);
  EXPECT_EQ(settings.retentionKeepNewest, 1);
}

TEST(ReadSettingsTest, RepeatedExcludeKeepsTheLastFile) {
  const Settings settings = SettingsFrom(
      {u"--exclude", u"rules.txt", u"--exclude", u"other.txt", u"C:\\src", u"D:\\dst"});
  EXPECT_EQ(settings.exclusionFile, u"other.txt");
  EXPECT_FALSE(settings.dryRun);
}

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
      {u"relative\\dir", u"\\\\?\\relative\\dir"},
      // Text beyond Windows-1252 and beyond the basic plane comes through intact.
      {u"C:\\r\u00E9sum\u00E9\\\u65E5\\\xD83D\xDE00",
       u"\\\\?\\C:\\r\u00E9sum\u00E9\\\u65E5\\\xD83D\xDE00"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE("typed: " + ToConsoleText(c.typed));
    // The same text serves as rules file, source and destination, so one call shows both
    // treatments.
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
