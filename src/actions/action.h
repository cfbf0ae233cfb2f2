// The file-system operations a run performs in the store: what they are, in which order they
// run, how they are listed and how they are carried out.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tessaleaf {

class Logger;
struct Difference;
struct DirectorySnapshot;

enum class ActionKind : std::int32_t {
  Delete = 0,   // remove `target` with everything below it
  Add = 1,      // copy `source` to `target`
  Replace = 2,  // copy `source` over `target`
  Skip = 3,     // nothing to do (a history action for an entry that is new in the source)
};

// How carrying out one action went. Every failure other than a failed copy is raised.
enum class ExecutionOutcome {
  Done,        // carried out, or nothing to do
  CopyFailed,  // the copy stopped at its first failure; its "   COPY ERROR : " line is written
  HeldBack,    // not carried out: the previous version it would change could not be saved
};

// One operation in the store. A plain value: made once from a difference, never changed
// afterwards (sorting moves actions as wholes).
//
// Each difference gives two actions: a mirror action, which brings the mirror in line with
// the source, and a history action, which first saves the mirror's present data for the
// same entry into the run's history folder (`Add`), or has nothing to save (`Skip`).
struct Action {
  std::u16string source;        // full path a copy reads from; empty for `Delete`
  std::u16string target;        // full path written or removed
  std::u16string relativePath;  // below the compared roots, with a backslash before every
                                // component: \docs\a.txt
  ActionKind kind = ActionKind::Skip;

  // Appends the listing line: the kind's word ("DELETE", "ADD", "REPLACE"; nothing for
  // `Skip`), a space, `relativePath` as console text ("?" for what Windows-1252 lacks) and a
  // line feed; then flushes the stream.
  void print(std::ostream& stream) const;

  // Carries the action out on the current platform's file system. `Delete` removes `target`
  // with everything below it (a missing target is no error); `Add` and `Replace` run
  // `copyToTarget`; `Skip` does nothing. A failed copy is reported through `logger` and
  // returned as `CopyFailed`; every other file-system failure raises FileSystemError
  // ("remove_all", "exists", "create_directories") and is not caught. Main thread only.
  ExecutionOutcome execute(Logger& logger) const;

  // Creates the folder that is to hold `target` with its missing parents when it does not
  // exist, then copies `source` to `target`: a file with its last-write time, replacing an
  // existing file; a folder with everything below it. When the copy raises FileSystemError,
  // writes "   COPY ERROR : " and the system's reason as one line, keeps what was copied
  // before the failure and returns `CopyFailed`.
  ExecutionOutcome copyToTarget(Logger& logger) const;
};

// The action that brings the mirror (`destination`, the scan of the mirror folder) in line
// with `source` for one difference: `Add` for an entry only in the source, `Delete` for an
// entry only in the mirror, `Replace` for a changed file; `Skip` for any other kind.
Action MakeMirrorAction(const Difference& difference, const DirectorySnapshot& source,
                        const DirectorySnapshot& destination);

// The action that saves the mirror's present data for one difference before its mirror
// action runs: `Add` from `mirrorPath` to `historyPath` at the entry's relative path for an
// entry only in the mirror or changed; `Skip` (dropped by the caller) for anything else, also
// for a `Changed` difference without change bits (a file copied again after an unfinished run).
Action MakeHistoryAction(const Difference& difference, const DirectorySnapshot& destination,
                         const std::u16string& mirrorPath, const std::u16string& historyPath);

// Orders mirror actions for execution: every `Delete`, then every `Replace`, then every
// `Add` (then `Skip`). Actions of one kind keep their order.
void SortForExecution(std::vector<Action>& actions);

}  // namespace tessaleaf
