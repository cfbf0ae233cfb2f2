#include "restore/restore_request.h"

#include "app/argument_parser.h"
#include "app/settings.h"
#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

constexpr char kStoreName[] = "store_path";
constexpr char kHelpName[] = "-h";
constexpr char kRunsName[] = "--runs";
constexpr char kVersionsName[] = "--versions";
constexpr char kToName[] = "--to";
constexpr char kEntryName[] = "--entry";
constexpr char kAsOfName[] = "--as-of";
constexpr char kBeforeName[] = "--before";
constexpr char kDryRunName[] = "--dry-run";

// The restore program's file name, beside the backup program's: "tessaleaf-restore.exe" on
// Windows, "tessaleaf-restore" on Linux.
std::string RestoreProgramName() {
  std::string name(ProgramFileName());
  const std::size_t extension = name.rfind('.');
  name.insert(extension == std::string::npos ? name.size() : extension, "-restore");
  return name;
}

ArgumentParser MakeParser(const std::vector<std::u16string>& arguments) {
  const std::string banner = "Tessaleaf restore v" + std::string(kProgramVersion);
  ArgumentParser parser{RestoreProgramName(), banner, arguments};
  parser.addArgument(kStoreName, 0, "store directory path (the backup's destination)");
  parser.addArgument(kHelpName, 0, "show usage");
  parser.addArgument(kRunsName, 0, "list the runs of the store (the default)");
  parser.addArgument(kVersionsName, 1,
                     "list every version the store holds of one entry, such as \\docs\\a.txt");
  parser.addArgument(kToName, 1, "restore into this folder, which must be empty or missing");
  parser.addArgument(kEntryName, 1,
                     "the folder or file to restore, such as \\docs (default: everything)");
  parser.addArgument(kAsOfName, 1,
                     "restore as of the run started at this time, as the store writes it "
                     "(default: the newest run)");
  parser.addArgument(kBeforeName, 1, "restore as of the newest run started before this time");
  parser.addArgument(kDryRunName, 0, "list what would be restored, without writing anything");
  return parser;
}

RequestExit CommandLineError(const std::string& message, const ArgumentParser& parser) {
  return RequestExit{message + "\n" + parser.usage() + "\n", -1};
}

// A time as the store's names write it; nothing for any other text.
std::optional<Timestamp> ParseTime(const std::u16string& text) {
  std::string narrow;
  for (const char16_t unit : text) {
    if (unit > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(unit));
  }
  return Timestamp::parse(narrow);
}

std::optional<Timestamp> TimeValue(const ParseResult& parsed, const char* name) {
  const auto value = parsed.values.find(name);
  if (value == parsed.values.end()) return std::nullopt;
  return ParseTime(value->second);
}

// The first option given that the command does not take; empty when there is none.
std::string StrayOption(const ParseResult& parsed, const std::vector<const char*>& names) {
  for (const char* name : names) {
    if (parsed.values.contains(name)) return name;
  }
  return "";
}

// A backslash typed on a POSIX command line reaches the program as U+F05C, the form a
// backslash inside a native name takes; in an entry path it can only be meant as a separator.
bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/' || unit == u'\xF05C'; }

}  // namespace

std::optional<std::vector<std::u16string>> EntryComponents(const std::u16string& text) {
  std::vector<std::u16string> components;
  std::u16string current;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsSeparator(text[i])) {
      current.push_back(text[i]);
      continue;
    }
    if (current == u"." || current == u"..") return std::nullopt;
    if (!current.empty()) components.push_back(current);
    current.clear();
  }
  return components;
}

std::u16string EntryText(const std::vector<std::u16string>& components) {
  if (components.empty()) return u"\\";
  std::u16string text;
  for (const std::u16string& component : components) text += u"\\" + component;
  return text;
}

RequestOutcome ReadRestoreRequest(const std::vector<std::u16string>& arguments) {
  const ArgumentParser parser = MakeParser(arguments);
  const ParseResult parsed = parser.parse();
  if (parsed.values.contains(kHelpName)) return RequestExit{parser.usage(), 0};
  if (parsed.failed) return CommandLineError(parsed.message, parser);

  RestoreRequest request;
  const std::u16string& store = parsed.values.at(kStoreName);
  if (store.empty()) return CommandLineError("Invalid argument : empty path", parser);
  request.storePath = NormalizePath(FullDirectoryPath(store));

  const bool versions = parsed.values.contains(kVersionsName);
  const bool restore = parsed.values.contains(kToName);
  std::string stray;
  if (versions) {
    request.command = RestoreCommand::ListVersions;
    stray = StrayOption(parsed, {kRunsName, kToName, kEntryName, kAsOfName, kBeforeName,
                                 kDryRunName});
  } else if (restore) {
    request.command = RestoreCommand::Restore;
    stray = StrayOption(parsed, {kRunsName});
    if (stray.empty() && parsed.values.contains(kAsOfName) && parsed.values.contains(kBeforeName)) {
      stray = kBeforeName;
    }
  } else {
    stray = StrayOption(parsed, {kEntryName, kAsOfName, kBeforeName, kDryRunName});
  }
  if (!stray.empty()) return CommandLineError("Invalid argument : " + stray, parser);

  const std::u16string entryText =
      versions                              ? parsed.values.at(kVersionsName)
      : parsed.values.contains(kEntryName) ? parsed.values.at(kEntryName)
                                            : std::u16string();
  const auto entry = EntryComponents(entryText);
  if (!entry) return CommandLineError("Invalid argument : " + ToConsoleText(entryText), parser);
  request.entry = *entry;
  if (restore) {
    const std::u16string& target = parsed.values.at(kToName);
    if (target.empty()) return CommandLineError("Invalid argument : empty path", parser);
    request.target = NormalizePath(FullDirectoryPath(target));
  }
  for (const char* name : {kAsOfName, kBeforeName}) {
    const auto value = parsed.values.find(name);
    if (value == parsed.values.end()) continue;
    if (!ParseTime(value->second)) {
      return CommandLineError("Invalid argument : " + ToConsoleText(value->second), parser);
    }
  }
  request.asOf = TimeValue(parsed, kAsOfName);
  request.before = TimeValue(parsed, kBeforeName);
  request.dryRun = parsed.values.contains(kDryRunName);
  return request;
}

}  // namespace tessaleaf
