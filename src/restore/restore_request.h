// The restore program's command line as a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "time/timestamp.h"

namespace tessaleaf {

// The run asked for, as the command line gives it.
struct RunAsked {
  enum class Kind {
    Newest,  // no time: the newest run that can be restored
    AsOf,    // --as-of: the state at the end of the seconds from `time` to `last`
    Before,  // --before: the state just before `time`
  };
  Kind kind = Kind::Newest;
  Timestamp time;
  Timestamp last;  // AsOf: the last second the time typed names (a day's, a minute's, `time`)
};

enum class RestoreCommand { ListRuns, ListVersions, Restore, Verify };

struct RestoreRequest {
  RestoreCommand command = RestoreCommand::ListRuns;
  std::u16string storePath;           // extended-length form
  std::vector<std::u16string> entry;  // components of the entry; empty for everything
  std::u16string target;              // extended-length form (Restore only)
  RunAsked asked;                     // --as-of, --before, or neither
  bool dryRun = false;
  bool overwrite = false;  // --overwrite: files in the target may be replaced
};

// The usage text or a command-line error: what to print and the exit status.
struct RequestExit {
  std::string text;
  int exitStatus = 0;
};

using RequestOutcome = std::variant<RestoreRequest, RequestExit>;

RequestOutcome ReadRestoreRequest(const std::vector<std::u16string>& arguments);

// The components of an entry path as the user writes it: "\docs\a.txt", "docs/a.txt" (both
// separators, since neither may appear in a Windows name; on POSIX a typed backslash arrives
// as U+F05C and separates too); "\" or "" for the whole source folder.
// Nothing when a component is "." or "..".
std::optional<std::vector<std::u16string>> EntryComponents(const std::u16string& text);

// The entry path as the program shows it: a backslash before every component, "\" for none.
std::u16string EntryText(const std::vector<std::u16string>& components);

}  // namespace tessaleaf
