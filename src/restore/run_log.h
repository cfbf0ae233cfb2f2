// What an archived run log tells about the run: whether it was a dry run, how it ended, and
// the mirror actions it listed with the failures that followed them.
//
// Logs are console text: Windows-1252 with "?" for what it cannot show (UTF-8 on builds that
// write their logs so); paths in them are kept as the bytes the log holds and matched against
// real names later (see log_name_match.h).
#pragma once

#include <cstdint>
#include <optional>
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
  NotRemoved,   // a removal failed: the entry stayed in the mirror (known from records only)
};

struct FailedEntry {
  std::string path;  // as the log writes it, starting with a backslash; console text of `exact`
  EntryFailure failure;
  std::optional<std::u16string> exact;  // the exact path, from a run record
};

struct RunLog {
  bool dryRun = false;
  bool reachedScan = false;     // the run got past opening the store (it renamed the mirror)
  bool reachedListing = false;  // the "Executing : " line is there
  RunEnding ending = RunEnding::Unfinished;
  std::vector<std::string> errors;  // what its "Error : " lines say, in log order
  std::int64_t added = 0;
  std::int64_t replaced = 0;
  std::int64_t deleted = 0;
  std::vector<std::string> additions;  // paths of the ADD lines, in log order
  std::vector<FailedEntry> failures;
  // From a run record: the exact paths of what the run added (or may have added, when it was
  // cut off), used instead of `additions`.
  bool exactNames = false;
  std::vector<std::u16string> exactAdditions;
};

// Reads a whole log. Never fails: lines it does not know are skipped.
RunLog ParseRunLog(std::string_view bytes);

struct RunRecord;

// The same account of a run, from its record: exact names, and each failure on its entry.
RunLog RunLogFromRecord(const RunRecord& record);

}  // namespace tessaleaf
