// One backup run, from the directory checks to the archived log.
#pragma once

#include "backup/settings.h"

namespace tessaleaf {

class Logger;
class ProgressMeter;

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
  // one another, another run holding the destination, or an empty source while the mirror
  // holds entries (unless `allowEmptySource`). Or stopped by an error once the store was open:
  // the error is the last "Error : " line, and the run's log is archived all the same (not in
  // a dry run).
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
// file, when given, must be read whole (RulesFileError raised otherwise, naming the file and,
// for text that is not UTF-8, the line); they must not overlap (a destination inside the
// source is left out of the source scan); the destination's lock must be free (it is held
// until the run returns; a dry run takes it only where its file exists); the source must not
// list empty while the newest mirror holds entries, unless `allowEmptySource`; and the run's
// name must come after every run the store holds (mirror, history folder, log): a start within
// a few seconds before the newest is waited for, a clock further behind gives the name one
// second after the newest, a warning line, and a retention that deletes nothing. Warnings
// about rules that cannot mean what they look like come after "DRY RUN". Once the lock is
// held, a claim beside the temporary log names the store and the run, until the run returns
// (not in a dry run); after `open`, the logs that earlier runs on this store were killed
// before archiving are archived (not in a dry run).
//
// Every line goes through `logger`. An error raised by a called part (FileSystemError,
// RulesFileError, ...) before the store is built is not caught. Once the store is built, a
// std::exception ends the run where it was raised, with one "Error : " line and the run's log
// archived (not in a dry run); nothing is undone. Main thread only.
//
// The run tells its phases and counts to one listener (RunProgress), which writes the phases'
// lines through `logger` and, when `meter` is given, starts each phase in it and counts into
// it: entries met by each scan, then files and bytes saved into history and copied into the
// mirror, out of the totals the scans give. Without a meter, the run counts nothing.
RunOutcome BackupRun(const Settings& settings, Logger& logger, ProgressMeter* meter = nullptr);

}  // namespace tessaleaf
