// One backup run, from the directory checks to the archived log.
#pragma once

#include "app/settings.h"

namespace tessaleaf {

class Logger;

// How a run ended; the entry point makes the process exit status of it.
enum class RunOutcome {
  // Every step done and every action carried out.
  Completed,
  // Every step done, but something was left for the next run: a copy failed ("   COPY ERROR
  // : "), a previous version could not be saved so its change was held back ("   SKIPPED :
  // "), or a folder could not be read ("   SCAN ERROR : ").
  CompletedWithFailures,
  // Refused before the store was touched, with one "Error : " line: a missing source or
  // destination directory (or one that is not a directory), source and destination inside
  // one another, or another run holding the destination.
  Stopped,
};

// Performs one run: brings the mirror in the store at `settings.destinationPath` in line with
// `settings.sourcePath`, saving what it overwrites or removes into the history folder first,
// applies retention and archives the run's log in the store. A dry run writes the same lines
// (retention's "Deleting " lines included) and leaves the destination exactly as it found it:
// it compares the source with the newest mirror where it stands, executes no action, renames,
// creates and deletes nothing, archives no log, and creates no lock file. While exclusion
// rules are in force, a folder new to the mirror is copied as the scan saw it, so that what
// the rules keep out (the store itself, when it lies inside the source) stays out of the
// mirror.
//
// Before anything in the destination changes, in this order: the source, then the
// destination must be a directory ("missing" or "is not a directory" otherwise); the rules
// file, when given, must be read whole (RulesFileError raised otherwise); the folders must not
// overlap (a destination inside the source is left out of the source scan); the destination's
// lock must be free (it is held until the run returns); and the run's start second must come
// after the newest mirror's, waiting for the clock when it does not, so that two runs never
// share a name. Warnings about rules that cannot mean what they look like follow.
//
// Every line goes through `logger`. An error raised by a called part (FileSystemError,
// RulesFileError, ...) is not caught: it ends the run where it was raised, with the lock
// released and nothing undone. Main thread only.
RunOutcome BackupRun(const Settings& settings, Logger& logger);

}  // namespace tessaleaf
