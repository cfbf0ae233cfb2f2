/*
 * Turns the raw command line into either a filled Settings or an EarlyExit that holds the text to
 * show and the exit status. ReadSettings registers the known arguments through MakeParser, refuses
 * text the platform cannot hold, and only then parses. Help and version requests are answered
 * before a parse failure is looked at, and the folder paths and the thread count are checked after
 * it. Command-line errors all go through CommandLineError, so they share one layout and one
 * status.
 */
#include "backup/settings.h"

#include <optional>
#include <string>

#include "cli/argument_parser.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

// Each name is used twice: to register the argument and as the key that finds its result in
// ParseResult::values. The parser sorts them by their first character, so the two names without a
// leading '-' become positional arguments and the others options.
constexpr char kSourceName[] = "source_path";
constexpr char kDestinationName[] = "dest_path";
constexpr char kHelpName[] = "-h";
constexpr char kLongHelpName[] = "--help";
constexpr char kVersionName[] = "--version";
constexpr char kExcludeName[] = "--exclude";
constexpr char kDryRunName[] = "--dry-run";
constexpr char kCompareContentsName[] = "--compare-contents";
constexpr char kVerifySourceName[] = "--verify-source";
constexpr char kAllowEmptySourceName[] = "--allow-empty-source";
constexpr char kSourceMovedName[] = "--source-moved";
constexpr char kNoProgressName[] = "--no-progress";
constexpr char kFetchOnlineOnlyName[] = "--fetch-online-only";
constexpr char kThreadsName[] = "--threads";

std::string Banner() { return "Tessaleaf v" + std::string(kProgramVersion); }

ArgumentParser MakeParser(const std::vector<std::u16string>& arguments) {
  ArgumentParser parser{std::string(ProgramFileName()), Banner(), arguments};
  // The order of these two registrations is the order in which the paths are expected on the
  // command line: swapping them would swap source and destination. The order of the options below
  // has no such effect, since the parser keeps them sorted by name.
  parser.addArgument(kSourceName, 0, "source directory path");
  parser.addArgument(kDestinationName, 0, "destination directory path");
  parser.addArgument(kHelpName, 0, "show usage");
  parser.addArgument(kLongHelpName, 0, "show usage");
  parser.addArgument(kVersionName, 0, "show the version");
  parser.addArgument(kExcludeName, 1, "file containing exclusion rules (at most one)", "FILE");
  parser.addArgument(kDryRunName, 0,
                     "compute difference between source and destination, without modifying "
                     "destination.");
  parser.addArgument(kAllowEmptySourceName, 0,
                     "allow an empty source directory to empty the mirror");
  parser.addArgument(kNoProgressName, 0, "do not show the status line on the terminal");
  parser.addArgument(kSourceMovedName, 0,
                     "the source folder has moved (to another drive or path) since the last "
                     "backup into this store: back it up into the store all the same");
  parser.addArgument(kCompareContentsName, 0,
                     "also read every file whose size and time match in the source and the "
                     "mirror, and copy again those whose contents differ (reads all their "
                     "contents: slow)");
  parser.addArgument(kVerifySourceName, 0,
                     "read every file whose size and time match in the source and the mirror, "
                     "list those whose contents differ and every entry the mirror lacks or "
                     "holds at another size or time, and change nothing (reads all their "
                     "contents: slow)");
  parser.addArgument(kFetchOnlineOnlyName, 0,
                     "download and back up cloud files that are only online (left out "
                     "otherwise)");
  // Both limits are written from the constants, so the usage text follows them when they change;
  // it now reads "1 to 64, default 8".
  parser.addArgument(kThreadsName, 1,
                     "copy up to N files at once (1 to " + std::to_string(kMostCopyThreads) +
                         ", default " + std::to_string(kDefaultCopyThreads) +
                         "; 1 copies one file after the other)",
                     "N");
  return parser;
}

// The value of --threads: a whole number from 1 to kMostCopyThreads, digits only.
std::optional<std::int32_t> CopyThreadsOf(const std::u16string& text) {
  // Two characters bound the value at 99, so the sum below cannot overflow. Leading zeros count as
  // characters: "08" gives 8, but "008" is refused. A kMostCopyThreads above 99 would need a
  // longer limit here.
  if (text.empty() || text.size() > 2) return std::nullopt;
  std::int32_t value = 0;
  for (const char16_t digit : text) {
    if (digit < u'0' || digit > u'9') return std::nullopt;
    // Builds the number from left to right: "64" gives 6, then 6 * 10 + 4 = 64.
    value = value * 10 + (digit - u'0');
  }
  // Refuses what is all digits but out of range, such as "0", "00" or "65".
  if (value < 1 || value > kMostCopyThreads) return std::nullopt;
  return value;
}

EarlyExit CommandLineError(const std::string& message, const ArgumentParser& parser) {
  return EarlyExit{message + "\n" + parser.usage() + "\n", -1};
}

// Whether every argument is text this platform's command line can hold (on Windows, valid
// UTF-16; on Linux any name, through the native-name mapping).
bool ArgumentsAreNative(const std::vector<std::u16string>& arguments) {
  // Starts at 1 because element 0 is the program's own path, which the parser drops as well. An
  // empty list passes.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (!IsNativeText(arguments[i])) return false;
  }
  return true;
}

}  // namespace

Settings::Settings(const std::u16string& source, const std::u16string& destination)
    : sourcePath(NormalizePath(source)), destinationPath(NormalizePath(destination)) {}

SettingsOutcome ReadSettings(const std::vector<std::u16string>& arguments) {
  const ArgumentParser parser = MakeParser(arguments);
  // Done before parsing, so an argument that is not native text ends the run even when --help is
  // also given.
  if (!ArgumentsAreNative(arguments)) {
    return CommandLineError("Invalid argument : bad conversion", parser);
  }
  const ParseResult parsed = parser.parse();
  // Tested before parsed.failed because the values recognised ahead of an error are kept. "-h"
  // alone fails for want of the two paths, yet still gives the usage text and status 0.
  if (parsed.values.contains(kHelpName) || parsed.values.contains(kLongHelpName)) {
    return EarlyExit{parser.usage(), 0};
  }
  if (parsed.values.contains(kVersionName)) return EarlyExit{Banner() + "\n", 0};
  if (parsed.failed) return CommandLineError(parsed.message, parser);

  // A parse that did not fail has stored every positional argument, so at() finds both names.
  const std::u16string& source = parsed.values.at(kSourceName);
  const std::u16string& destination = parsed.values.at(kDestinationName);
  // An empty quoted argument would otherwise reach the path helpers, which need a path.
  if (source.empty() || destination.empty()) {
    return CommandLineError("Invalid argument : empty path", parser);
  }
  Settings settings(FullDirectoryPath(source), FullDirectoryPath(destination));
  if (const auto exclude = parsed.values.find(kExcludeName); exclude != parsed.values.end()) {
    settings.exclusionFile = exclude->second;
  }
  // Without the option, copyThreads keeps the default set in Settings. A bad value stops the run
  // instead of being brought into range.
  if (const auto threads = parsed.values.find(kThreadsName); threads != parsed.values.end()) {
    const std::optional<std::int32_t> count = CopyThreadsOf(threads->second);
    if (!count) {
      return CommandLineError("Invalid argument : " + std::string(kThreadsName) + " " +
                                  ToConsoleText(threads->second) + " (a number from 1 to " +
                                  std::to_string(kMostCopyThreads) + ")",
                              parser);
    }
    settings.copyThreads = *count;
  }
  // These switches take no value, so the presence of the name is the whole answer. The two
  // retention fields are not set from the command line and keep their defaults.
  settings.dryRun = parsed.values.contains(kDryRunName);
  settings.allowEmptySource = parsed.values.contains(kAllowEmptySourceName);
  settings.sourceMoved = parsed.values.contains(kSourceMovedName);
  settings.showProgress = !parsed.values.contains(kNoProgressName);
  settings.fetchOnlineOnly = parsed.values.contains(kFetchOnlineOnlyName);
  settings.verifySource = parsed.values.contains(kVerifySourceName);
  // Verifying needs the contents read, so --verify-source turns the comparison on by itself.
  // verifySource must therefore be assigned first.
  settings.compareContents = settings.verifySource || parsed.values.contains(kCompareContentsName);
  // Must stay after the assignment of dryRun above, which would otherwise undo it. It only ever
  // turns the dry run on, so a --dry-run given by itself still holds.
  if (settings.verifySource) settings.dryRun = true;
  return settings;
}

}  // namespace tessaleaf
