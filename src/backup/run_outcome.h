// How a backup run ended, and the process exit status each ending gives.
#pragma once

namespace tessaleaf {

// How a run ended; the entry point makes the process exit status of it (ExitStatusOf).
enum class RunOutcome {
  // Every step done and every action carried out.
  Completed,
  // Every step done, but something was left for the next run: a copy failed ("   COPY ERROR
  // : "), a previous version could not be saved so its change was held back ("   SKIPPED :
  // "), or a folder could not be read ("   SCAN ERROR : ").
  CompletedWithFailures,
  // Refused before the store was touched, with one "Error : " line: a missing source or
  // destination directory (or one that is not a directory), source and destination inside
  // one another, another run holding the destination, or an empty source while the mirror
  // holds entries (unless `allowEmptySource`). Or stopped by an error once the store was open:
  // the error is the last "Error : " line, and the run's log is archived all the same (not in
  // a dry run).
  Stopped,
  // Stopped at a request to stop (StopRequested: Ctrl-C, SIGTERM, ...) at a safe point, between
  // two actions or two files, with an "Interrupted : " line; the record ends "interrupted" and
  // the log is archived, and the next run finishes the backup.
  Interrupted,
};

// 0 for Completed, 2 for CompletedWithFailures, 1 for Stopped; for Interrupted, the status the
// request to stop calls for (StopRequestStatus: 130 for Ctrl-C).
int ExitStatusOf(RunOutcome outcome);

}  // namespace tessaleaf
