// The restore program's command line as a request.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "time/timestamp.h"

namespace tessaleaf {

enum class RestoreCommand { ListRuns, ListVersions, Restore };

struct RestoreRequest {
  RestoreCommand command = RestoreCommand::ListRuns;
  std::u16string storePath;                // extended-length form
  std::vector<std::u16string> entry;       // components of the entry; empty for everything
  std::u16string target;                   // extended-length form (Restore only)
  std::optional<Timestamp> asOf;           // --as-of
  std::optional<Timestamp> before;         // --before
  bool dryRun = false;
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
