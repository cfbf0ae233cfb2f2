// Reading an archived run log into what the run did (run_actions.h): whether it was a dry
// run, how it ended, and the mirror actions it listed with the failures that followed them.
//
// Logs are console text: Windows-1252 with "?" for what it cannot show (UTF-8 on builds that
// write their logs so); the names they hold are kept as the bytes the log holds, logged texts
// matched against real names later (see log_name_match.h).
#pragma once

#include <string_view>

#include "restore/run_actions.h"

namespace tessaleaf {

// Reads a whole log. Never fails: lines it does not know are skipped. The names it gives are
// views of texts the result keeps, not of `bytes`.
RunActions ParseRunLog(std::string_view bytes);

}  // namespace tessaleaf
