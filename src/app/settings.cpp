/*
 * Turns the command line into either `Settings` or an `EarlyExit` holding the text to print and
 * the exit status. One parser, set up with the accepted arguments, serves both the parsing and the
 * usage text. Help is answered first, then parse errors, then empty paths; only after these checks
 * are the settings built from the parsed UTF-8 values.
 */
#include "app/settings.h"

#include <string>

#include "app/argument_parser.h"
#include "paths/text.h"

namespace tessaleaf {
namespace {

// These names both declare the arguments and serve as keys into the parsed values, so the two uses
// cannot drift apart.
constexpr char kSourceName[] = "source_path";
constexpr char kDestinationName[] = "dest_path";
constexpr char kHelpName[] = "-h";
constexpr char kExcludeName[] = "--exclude";
constexpr char kDryRunName[] = "--dry-run";
constexpr char kAllowEmptySourceName[] = "--allow-empty-source";
constexpr char kNoProgressName[] = "--no-progress";

// `--exclude` is the one option declared with 1, and its value is read as a file path; the other
// options count only by being present.
ArgumentParser MakeParser(const std::vector<std::u16string>& arguments) {
  const std::string banner = "Tessaleaf v" + std::string(kProgramVersion);
  ArgumentParser parser{std::string(kProgramName), banner, arguments};
  parser.addArgument(kSourceName, 0, "source directory path");
  parser.addArgument(kDestinationName, 0, "destination directory path");
  parser.addArgument(kHelpName, 0, "show usage");
  parser.addArgument(kExcludeName, 1, "file containing exclusion rules");
  parser.addArgument(kDryRunName, 0,
                     "compute difference between source and destination, without modifying "
                     "destination.");
  parser.addArgument(kAllowEmptySourceName, 0,
                     "allow an empty source directory to empty the mirror");
  parser.addArgument(kNoProgressName, 0, "do not show the status line on the terminal");
  return parser;
}

EarlyExit CommandLineError(const std::string& message, const ArgumentParser& parser) {
  return EarlyExit{message + "\n" + parser.usage() + "\n", -1};
}

}  // namespace

// Both paths are normalized here, so a `Settings` made this way does not hold them as typed.
Settings::Settings(const std::u16string& source, const std::u16string& destination)
    : sourcePath(NormalizePath(source)), destinationPath(NormalizePath(destination)) {}

SettingsOutcome ReadSettings(const std::vector<std::u16string>& arguments) {
  const ArgumentParser parser = MakeParser(arguments);
  const ParseResult parsed = parser.parse();
  // Tested before `failed`, so a recorded `-h` shows the usage with status 0 even when the rest of
  // the line did not parse.
  if (parsed.values.contains(kHelpName)) return EarlyExit{parser.usage(), 0};
  if (parsed.failed) return CommandLineError(parsed.message, parser);

  // `at` throws on a missing key; the `failed` check above has to come first.
  const std::string& source = parsed.values.at(kSourceName);
  const std::string& destination = parsed.values.at(kDestinationName);
  // An empty quoted argument would otherwise reach the path helpers, which need a path.
  if (source.empty() || destination.empty()) {
    return CommandLineError("Invalid argument : empty path", parser);
  }
  Settings settings(FromUtf8(source), FromUtf8(destination));
  // Without the option `exclusionFile` keeps its default.
  if (const auto exclude = parsed.values.find(kExcludeName); exclude != parsed.values.end()) {
    settings.exclusionFile = FromUtf8(exclude->second);
  }
  settings.dryRun = parsed.values.contains(kDryRunName);
  settings.allowEmptySource = parsed.values.contains(kAllowEmptySourceName);
  // The one switch that is stored inverted: giving it turns the status line off.
  settings.showProgress = !parsed.values.contains(kNoProgressName);
  return settings;
}

}  // namespace tessaleaf
