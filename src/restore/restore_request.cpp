#include "restore/restore_request.h"

#include <cstdint>
#include <string_view>

#include "cli/argument_parser.h"
#include "cli/program_version.h"
#include "cli/typed_path.h"
#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

constexpr char kStoreName[] = "store_path";
constexpr char kHelpName[] = "-h";
constexpr char kLongHelpName[] = "--help";
constexpr char kVersionName[] = "--version";
constexpr char kRunsName[] = "--runs";
constexpr char kVersionsName[] = "--versions";
constexpr char kToName[] = "--to";
constexpr char kEntryName[] = "--entry";
constexpr char kAsOfName[] = "--as-of";
constexpr char kBeforeName[] = "--before";
constexpr char kDryRunName[] = "--dry-run";
constexpr char kVerifyName[] = "--verify";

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
  parser.addArgument(kLongHelpName, 0, "show usage");
  parser.addArgument(kVersionName, 0, "show the version");
  parser.addArgument(kRunsName, 0, "list the runs of the store (the default)");
  parser.addArgument(kVersionsName, 1,
                     "list every version the store holds of ENTRY, such as \\docs\\a.txt", "ENTRY");
  parser.addArgument(kToName, 1, "restore into FOLDER, which must be empty or missing", "FOLDER");
  parser.addArgument(kEntryName, 1,
                     "the folder or file to restore, such as \\docs (default: everything)",
                     "ENTRY");
  parser.addArgument(kAsOfName, 1,
                     "restore as of the run started at T, or the newest run of the day or "
                     "minute T names (default: the newest run)",
                     "T");
  parser.addArgument(kBeforeName, 1, "restore as of the newest run started before T", "T");
  parser.addArgument(kDryRunName, 0, "list what would be restored, without writing anything");
  parser.addArgument(kVerifyName, 0,
                     "read every file of the run's state (or of ENTRY) in the store and check "
                     "it against the content hash its run recorded; reads all their contents, "
                     "changes nothing");
  return parser;
}

RequestExit CommandLineError(const std::string& message, const ArgumentParser& parser) {
  return RequestExit{message + "\n" + parser.usage() + "\n", -1};
}

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kTicksPerDay = 24 * 60 * kTicksPerMinute;

constexpr char kTimeForms[] =
    "write a date (2026-12-16), a date and time (2026-12-16T23:38 or \"2026-12-16 23:38:29\"), "
    "in local time unless a zone follows (Z or +01:00), or a run's name as the store writes it "
    "(2026-12-16T233829+0100)";

// A command-line value that is not what its option takes: one line that says what is.
RequestExit ValueError(const std::string& message) { return RequestExit{message + "\n", -1}; }

// The text as typed, for a message: a backslash typed on POSIX arrives as U+F05C.
std::string AsTyped(const std::u16string& text) {
  std::u16string typed = text;
  for (char16_t& unit : typed) {
    if (unit == u'\xF05C') unit = u'\\';
  }
  return ToConsoleText(typed);
}

// Exactly `count` decimal digits at `at`; nothing otherwise.
std::optional<std::int32_t> Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  std::int32_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A zone written after a time: "Z", "+01:00", "+0100", "-05:30". Nothing when malformed.
std::optional<std::int32_t> ZoneMinutes(std::string_view zone) {
  if (zone == "Z" || zone == "z") return 0;
  if (zone.size() != 5 && zone.size() != 6) return std::nullopt;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  const auto hours = Digits(zone, 1, 2);
  if (zone.size() == 6 && zone[3] != ':') return std::nullopt;
  const auto minutes = Digits(zone, zone.size() - 2, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return (zone[0] == '-' ? -1 : 1) * (*hours * 60 + *minutes);
}

// The UTC offset in effect at a local time, as the time zone gives it for that moment.
std::int32_t LocalOffsetAt(Timestamp local) {
  local.utcOffsetMinutes = 0;
  const std::int64_t asIfUtc = local.toUtcTicks() / kTicksPerSecond;
  Platform& platform = CurrentPlatform();
  std::int32_t offset = platform.utcOffsetMinutesAt(asIfUtc);
  // Once more from the moment the first guess gives, for a local time near a change.
  offset = platform.utcOffsetMinutesAt(asIfUtc - std::int64_t{offset} * 60);
  return offset;
}

bool InRange(const Timestamp& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 &&
         t.minute <= 59 && t.second <= 59;
}

std::optional<std::string> Ascii(const std::u16string& text) {
  std::string narrow;
  for (const char16_t unit : text) {
    if (unit > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(unit));
  }
  return narrow;
}

std::optional<TypedTime> TimeValue(const ParseResult& parsed, const char* name) {
  const auto value = parsed.values.find(name);
  if (value == parsed.values.end()) return std::nullopt;
  return ParseTypedTime(value->second);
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

std::optional<TypedTime> ParseTypedTime(const std::u16string& typed) {
  const std::optional<std::string> ascii = Ascii(typed);
  if (!ascii) return std::nullopt;
  const std::string_view text = *ascii;
  // The store's own form, with its offset or with Z for UTC.
  if (auto stored = Timestamp::parse(text)) return TypedTime{*stored, kTicksPerSecond};
  if (text.size() == 18 && (text.back() == 'Z' || text.back() == 'z')) {
    if (auto stored = Timestamp::parse(std::string(text.substr(0, 17)) + "+0000")) {
      return TypedTime{*stored, kTicksPerSecond};
    }
  }
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  Timestamp time{*year, *month, *day, 0, 0, 0, 0};
  std::int64_t span = kTicksPerDay;
  std::size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
    const auto hour = Digits(text, at + 1, 2);
    const auto minute = Digits(text, at + 4, 2);
    if (!hour || !minute || text[at + 3] != ':') return std::nullopt;
    time.hour = *hour;
    time.minute = *minute;
    span = kTicksPerMinute;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      const auto second = Digits(text, at + 1, 2);
      if (!second) return std::nullopt;
      time.second = *second;
      span = kTicksPerSecond;
      at += 3;
    }
  }
  if (!InRange(time)) return std::nullopt;
  if (at == text.size()) {
    time.utcOffsetMinutes = LocalOffsetAt(time);
  } else {
    const auto zone = ZoneMinutes(text.substr(at));
    if (!zone) return std::nullopt;
    time.utcOffsetMinutes = *zone;
  }
  return TypedTime{time, span};
}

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
  if (parsed.values.contains(kHelpName) || parsed.values.contains(kLongHelpName)) {
    return RequestExit{parser.usage(), 0};
  }
  if (parsed.values.contains(kVersionName)) {
    return RequestExit{"Tessaleaf restore v" + std::string(kProgramVersion) + "\n", 0};
  }
  if (parsed.failed) return CommandLineError(parsed.message, parser);

  RestoreRequest request;
  const std::u16string& store = parsed.values.at(kStoreName);
  if (store.empty()) return CommandLineError("Invalid argument : empty path", parser);
  request.storePath = NormalizePath(FullDirectoryPath(store));

  const bool versions = parsed.values.contains(kVersionsName);
  const bool restore = parsed.values.contains(kToName);
  const bool verify = parsed.values.contains(kVerifyName);
  std::string stray;
  if (verify) {
    request.command = RestoreCommand::Verify;
    stray = StrayOption(parsed, {kRunsName, kVersionsName, kToName, kDryRunName});
    if (stray.empty() && parsed.values.contains(kAsOfName) && parsed.values.contains(kBeforeName)) {
      stray = kBeforeName;
    }
  } else if (versions) {
    request.command = RestoreCommand::ListVersions;
    stray = StrayOption(
        parsed, {kRunsName, kToName, kEntryName, kAsOfName, kBeforeName, kDryRunName, kVerifyName});
  } else if (restore) {
    request.command = RestoreCommand::Restore;
    stray = StrayOption(parsed, {kRunsName});
    if (stray.empty() && parsed.values.contains(kAsOfName) && parsed.values.contains(kBeforeName)) {
      stray = kBeforeName;
    }
  } else {
    // What only a restore takes, without the folder to restore into.
    const std::string restoreOnly =
        StrayOption(parsed, {kEntryName, kAsOfName, kBeforeName, kDryRunName});
    if (!restoreOnly.empty()) {
      return ValueError("Missing --to FOLDER : " + restoreOnly +
                        " goes with a restore, which needs the folder to restore into");
    }
  }
  if (!stray.empty()) return CommandLineError("Invalid argument : " + stray, parser);

  const std::u16string entryText = versions ? parsed.values.at(kVersionsName)
                                   : parsed.values.contains(kEntryName)
                                       ? parsed.values.at(kEntryName)
                                       : std::u16string();
  const auto entry = EntryComponents(entryText);
  if (!entry) {
    return ValueError("Invalid entry for " + std::string(versions ? kVersionsName : kEntryName) +
                      " : " + AsTyped(entryText) +
                      " : \".\" and \"..\" name no entry of the store; write the path from "
                      "the source folder down, such as \\docs\\a.txt");
  }
  request.entry = *entry;
  if (restore) {
    const std::u16string& target = parsed.values.at(kToName);
    if (target.empty()) return CommandLineError("Invalid argument : empty path", parser);
    request.target = NormalizePath(FullDirectoryPath(target));
  }
  for (const char* name : {kAsOfName, kBeforeName}) {
    const auto value = parsed.values.find(name);
    if (value == parsed.values.end()) continue;
    if (!ParseTypedTime(value->second)) {
      return ValueError("Invalid time for " + std::string(name) + " : " + AsTyped(value->second) +
                        " : " + kTimeForms);
    }
  }
  if (const auto asOf = TimeValue(parsed, kAsOfName)) {
    request.asked = {RunAsked::Kind::AsOf, asOf->start, asOf->spanTicks};
  }
  if (const auto before = TimeValue(parsed, kBeforeName)) {
    request.asked = {RunAsked::Kind::Before, before->start, 0};
  }
  request.dryRun = parsed.values.contains(kDryRunName);
  return request;
}

}  // namespace tessaleaf
