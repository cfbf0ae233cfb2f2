// What an archived run log tells about the run: whether it was a dry run, how it ended, and
// the mirror actions it listed with the failures that followed them.
//
// Logs are console text: Windows-1252 with "?" for what it cannot show (UTF-8 on builds that
// write their logs so); paths in them are kept as the bytes the log holds and matched against
// real names later (see log_name_match.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaleaf {

// How a run ended, as far as its log shows it.
enum class RunEnding {
  Completed,              // "Done in" and no failure line
  CompletedWithFailures,  // "Done in" after COPY ERROR, SKIPPED or SCAN ERROR lines
  Stopped,                // an "Error : " line
  Unfinished,             // neither: the log ends before the run did (a killed run)
};

// Why a listed entry is not as the run meant to leave it in the mirror.
enum class EntryFailure {
  CopyFailed,   // "   COPY ERROR : " after its listing line: the mirror copy may be partial
  NotSaved,     // "   SKIPPED : ": its previous version could not be saved, mirror unchanged
  NotScanned,   // "   SCAN ERROR : ": the folder could not be read, left as it was
};

struct FailedEntry {
  std::string path;  // as the log writes it, starting with a backslash
  EntryFailure failure;
};

struct RunLog {
  bool dryRun = false;
  bool reachedScan = false;     // the run got past opening the store (it renamed the mirror)
  bool reachedListing = false;  // the "Executing : " line is there
  RunEnding ending = RunEnding::Unfinished;
  std::int64_t added = 0;
  std::int64_t replaced = 0;
  std::int64_t deleted = 0;
  std::vector<std::string> additions;  // paths of the ADD lines, in log order
  std::vector<FailedEntry> failures;
};

// Reads a whole log. Never fails: lines it does not know are skipped.
RunLog ParseRunLog(std::string_view bytes);

}  // namespace tessaleaf
