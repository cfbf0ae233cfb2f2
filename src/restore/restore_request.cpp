/*
 * Turns the restore program's command line into a RestoreRequest to carry out, or into a
 * RequestExit with a text to show and the exit status to end with. The parser first reads the
 * options by name; ReadRestoreRequest then answers help, version and parse errors, picks the
 * command, turns away options that do not go with it, and last reads the entry, the target and the
 * time. An entry travels as a list of path components: EntryComponents splits what was typed, and
 * EntryText joins such a list back into text.
 */
#include "restore/restore_request.h"

#include "cli/argument_parser.h"
#include "cli/program_version.h"
#include "cli/typed_path.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "restore/typed_time.h"

namespace tessaleaf {
namespace {

// Each name is used both to register an option and to look it up in the parsed values, so the two
// cannot drift apart.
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
constexpr char kOverwriteName[] = "--overwrite";

// The restore program's file name, beside the backup program's: "tessaleaf-restore.exe" on
// Windows, "tessaleaf-restore" on Linux.
std::string RestoreProgramName() {
  // The suffix goes before the last dot: "tessaleaf.exe" has it at index 9 and becomes
  // "tessaleaf-restore.exe". A name without a dot gets the suffix at its end.
  std::string name(ProgramFileName());
  const std::size_t extension = name.rfind('.');
  name.insert(extension == std::string::npos ? name.size() : extension, "-restore");
  return name;
}

// Declares the options and their help, but not which of them go together: ReadRestoreRequest
// checks that with its lists of stray options. An option added here must also be added to the
// lists of the commands that do not take it, or they accept it silently.
ArgumentParser MakeParser(const std::vector<std::u16string>& arguments) {
  const std::string banner = "Tessaleaf restore v" + std::string(kProgramVersion);
  ArgumentParser parser{RestoreProgramName(), banner, arguments};
  parser.addArgument(kStoreName, 0, "store directory path (the backup's destination)");
  parser.addArgument(kHelpName, 0, "show usage");
  parser.addArgument(kLongHelpName, 0, "show usage");
  parser.addArgument(kVersionName, 0, "show the version");
  parser.addArgument(kRunsName, 0, "list the runs of the store (the default)");
  parser.addArgument(kVersionsName, 1,
                     "list every version the store holds of ENTRY, such as \\docs\\a.txt or its "
                     "full path",
                     "ENTRY");
  parser.addArgument(kToName, 1,
                     "restore into FOLDER, made when missing; what it holds stays, and a file "
                     "there is never overwritten unless --overwrite is given",
                     "FOLDER");
  parser.addArgument(kOverwriteName, 0,
                     "let the restore replace the files of FOLDER that it puts back, named on "
                     "one line first");
  parser.addArgument(kEntryName, 1,
                     "the folder or file to restore, such as \\docs or its full path (default: "
                     "everything)",
                     "ENTRY");
  parser.addArgument(kAsOfName, 1,
                     "restore the state at T, from the newest run started by then that can be "
                     "restored; T is latest (the default), today, yesterday, a date "
                     "(2026-12-16), a time of today (23:38), a date and time (\"2026-12-16 "
                     "23:38:29\"), in local time unless a zone follows (\"23:38 +01:00\"), "
                     "or a run's name (2026-12-16T233829+0100)",
                     "T");
  parser.addArgument(kBeforeName, 1,
                     "restore the newest run started before T that can be restored (T as for "
                     "--as-of)",
                     "T");
  parser.addArgument(kDryRunName, 0, "list what would be restored, without writing anything");
  parser.addArgument(kVerifyName, 0,
                     "read every file of the run's state (or of ENTRY) in the store and check "
                     "it against the content hash its run recorded; reads all their contents, "
                     "changes nothing");
  return parser;
}

// For a command line put together wrongly: the message is followed by the whole usage text.
// ValueError leaves the usage out, since there the options fit and only a value or a missing
// folder is the matter.
RequestExit CommandLineError(const std::string& message, const ArgumentParser& parser) {
  return RequestExit{message + "\n" + parser.usage() + "\n", -1};
}

// Ends the message for a time that ParseTypedTime does not accept. The help of --as-of lists the
// forms too, so a change to them touches both texts.
constexpr char kTimeForms[] =
    "write latest, today, yesterday, a date (2026-12-16), a time of today (23:38), a date and "
    "time (2026-12-16T23:38 or \"2026-12-16 23:38:29\"), in local time unless a zone follows "
    "(Z or +01:00), or a run's name (2026-12-16T233829+0100, or without its zone)";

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

// The first option given that the command does not take; empty when there is none.
std::string StrayOption(const ParseResult& parsed, const std::vector<const char*>& names) {
  // The order of `names` decides which option is reported when several are stray, not the order
  // typed.
  for (const char* name : names) {
    if (parsed.values.contains(name)) return name;
  }
  return "";
}

// A backslash typed on a POSIX command line reaches the program as U+F05C, the form a
// backslash inside a native name takes; in an entry path it can only be meant as a separator.
bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/' || unit == u'\xF05C'; }

}  // namespace

// Splits at each separator and drops empty components, so "\docs\\a.txt" and "docs/a.txt/" give
// {docs, a.txt} and {docs, a.txt}. Empty text, or separators alone, give an empty list, which
// stands for everything. A component that is exactly "." or ".." makes the whole entry invalid;
// "..." is an ordinary name.
std::optional<std::vector<std::u16string>> EntryComponents(const std::u16string& text) {
  std::vector<std::u16string> components;
  std::u16string current;
  // Runs one step past the end: that step acts as a closing separator and stores the last
  // component. The size test must stay ahead of text[i].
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

// The empty list becomes "\", and {docs, a.txt} becomes "\docs\a.txt". A text from here splits
// back into the same components.
std::u16string EntryText(const std::vector<std::u16string>& components) {
  if (components.empty()) return u"\\";
  std::u16string text;
  for (const std::u16string& component : components) text += u"\\" + component;
  return text;
}

// Returns at the first problem, so a message names one at a time. Help and version end with status
// 0, every refusal with -1.
RequestOutcome ReadRestoreRequest(const std::vector<std::u16string>& arguments) {
  const ArgumentParser parser = MakeParser(arguments);
  const ParseResult parsed = parser.parse();
  // Answered before parsed.failed is looked at, so a help or version option that was read wins
  // over an error elsewhere on the line.
  if (parsed.values.contains(kHelpName) || parsed.values.contains(kLongHelpName)) {
    return RequestExit{parser.usage(), 0};
  }
  if (parsed.values.contains(kVersionName)) {
    return RequestExit{"Tessaleaf restore v" + std::string(kProgramVersion) + "\n", 0};
  }
  if (parsed.failed) return CommandLineError(parsed.message, parser);

  RestoreRequest request;
  // at() throws when the name is absent, so this must stay after the check of parsed.failed.
  const std::u16string& store = parsed.values.at(kStoreName);
  if (store.empty()) return CommandLineError("Invalid argument : empty path", parser);
  request.storePath = NormalizePath(FullDirectoryPath(store));

  const bool versions = parsed.values.contains(kVersionsName);
  const bool restore = parsed.values.contains(kToName);
  const bool verify = parsed.values.contains(kVerifyName);
  std::string stray;
  // The order of the branches settles which option counts as the command when several are given:
  // with --versions and --to, the command is ListVersions and --to is reported as stray.
  if (verify) {
    request.command = RestoreCommand::Verify;
    stray = StrayOption(parsed, {kRunsName, kVersionsName, kToName, kDryRunName, kOverwriteName});
    // Each of the two times is fine alone but not both, as a request holds a single time. --before
    // is the one named, and only when no other option is stray.
    if (stray.empty() && parsed.values.contains(kAsOfName) && parsed.values.contains(kBeforeName)) {
      stray = kBeforeName;
    }
  } else if (versions) {
    request.command = RestoreCommand::ListVersions;
    stray = StrayOption(parsed, {kRunsName, kToName, kEntryName, kAsOfName, kBeforeName,
                                 kDryRunName, kVerifyName, kOverwriteName});
  } else if (restore) {
    request.command = RestoreCommand::Restore;
    stray = StrayOption(parsed, {kRunsName});
    if (stray.empty() && parsed.values.contains(kAsOfName) && parsed.values.contains(kBeforeName)) {
      stray = kBeforeName;
    }
  } else {
    // What only a restore takes, without the folder to restore into.
    const std::string restoreOnly =
        StrayOption(parsed, {kEntryName, kAsOfName, kBeforeName, kDryRunName, kOverwriteName});
    // Without --to nothing else would use these options, so they are refused here instead of being
    // ignored by a listing. The command is left as RestoreRequest sets it up.
    if (!restoreOnly.empty()) {
      return ValueError("Missing --to FOLDER : " + restoreOnly +
                        " goes with a restore, which needs the folder to restore into");
    }
  }
  if (!stray.empty()) return CommandLineError("Invalid argument : " + stray, parser);

  // --entry is already refused beside --versions, so at most one of the two values exists here.
  // With neither, the empty text gives an empty entry, meaning everything.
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
  // At most one of the two is present by now, so `asked` is set at most once. Comparing `name`
  // with kBeforeName below compares addresses, which works because the loop takes its pointers
  // from these same constants.
  for (const char* name : {kAsOfName, kBeforeName}) {
    const auto value = parsed.values.find(name);
    if (value == parsed.values.end()) continue;
    const std::optional<TypedTime> typed = ParseTypedTime(value->second);
    if (!typed) {
      return ValueError("Invalid time for " + std::string(name) + " : " + AsTyped(value->second) +
                        " : " + kTimeForms);
    }
    // Must come before the next test, which would otherwise pass over "--before latest" as if no
    // time had been given.
    if (typed->latest && name == kBeforeName) {
      return ValueError("Invalid time for --before : " + AsTyped(value->second) +
                        " : the newest run is --as-of latest; --before takes a time");
    }
    if (typed->latest) continue;  // the newest run, as without a time
    request.asked = {name == kBeforeName ? RunAsked::Kind::Before : RunAsked::Kind::AsOf,
                     typed->start, typed->last};
  }
  // These two can be true only for a restore: the checks above turned them away for each other
  // command.
  request.dryRun = parsed.values.contains(kDryRunName);
  request.overwrite = parsed.values.contains(kOverwriteName);
  return request;
}

}  // namespace tessaleaf
