// What the process holds of the system beside the files it names: a private temporary folder
// for its log, the log file's output, folder locks that die with it, and the handlers of the
// requests to stop it. One concern of the
// platform seam (platform.h).
//
// Failures raise FileSystemError where a method says so; "cannot" is otherwise a normal answer
// (nothing, or an empty path). Objects returned by unique_ptr are the caller's, and release
// what they hold when destroyed. Thread: the run's thread, except a LogOutput, which the log
// worker writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system_error.h"

namespace tessaleaf {

// The log file of a run: written only by the log worker thread.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // Appends the bytes; a line feed is stored as the platform's line end (CR LF on Windows,
  // LF on POSIX). Failures are silently dropped: the console output goes on regardless.
  virtual void write(std::string_view text) = 0;
  // Hands what was written to the operating system (a killed process loses none of it).
  virtual void flush() = 0;
  // flush, then returns once that is on disk (fdatasync; FlushFileBuffers), so that a power
  // cut or a reboot keeps it. Failures are dropped.
  virtual void sync() = 0;
};

// An operating-system lock held while the object lives; it dies with the process, so a
// killed run never blocks the next one. The lock file also holds a short note, which outlives
// the process and the lock: how a run tells the next one that it did not finish.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
  // The note in the lock file, as bytes; empty when there is none. Raises FileSystemError
  // ("lock_note") when it cannot be read.
  virtual std::string note() = 0;
  // Replaces the note, and returns only once the note is on disk (flushed), so that it
  // survives a power cut from then on. Raises FileSystemError ("lock_note").
  virtual void writeNote(std::string_view text) = 0;
};

class ProcessServices {
 public:
  virtual ~ProcessServices() = default;

  // The private folder for temporary log files, created when missing. Windows: the user's
  // temporary folder (GetTempPath2W where the system has it, which gives SYSTEM a folder of
  // its own, else GetTempPathW) with the element `name`; empty when that call fails; raises
  // FileSystemError ("temporary_folder") when the folder is a reparse point or belongs to
  // another account.
  // POSIX: $TMPDIR (else /tmp) with `name` + "-" + the numeric user id, mode 0700; raises
  // FileSystemError ("temporary_folder") when the folder is a link, belongs to another user
  // or is open to others.
  virtual std::u16string temporaryLogFolder(std::u16string_view name) = 0;
  // Creates the log file at `path` (exclusively on POSIX, mode 0600), open for writing and
  // readable by others while open. Nothing when it cannot be created.
  virtual std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) = 0;

  // Takes an operating-system lock on the folder for as long as the result lives; nothing
  // when another process holds it. Raises FileSystemError ("lock", naming the folder) on other
  // failures. The lock is taken on the file `lockName` in the folder, created when missing,
  // and left there; the caller names it, the platform knowing nothing of what it locks.
  virtual std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder,
                                                    std::u16string_view lockName) = 0;

  // Installs the handlers of the requests to stop (stop_request.h); once, from the main thread,
  // before the work they may stop. Each notes the first request with NoteStopRequest and the
  // status it calls for. A second request writes `atOnceLine` (one line, its line feed
  // included, cut to 255 bytes) to standard error and ends the process at once, as a kill
  // would. POSIX: SIGINT, SIGTERM and SIGHUP, each with the status 128 + its number; calls
  // under way go on (SA_RESTART); the second request ends the process by its signal's default
  // action. Windows: the console's Ctrl-C, Ctrl-Break and closing, with kWindowsStopStatus; the
  // second ends the process with that status; the console closing ends the process a few
  // seconds after its event whatever the program does, so it stops in order only if it can
  // within that time. Other console events (log-off, shut-down) are left to the system.
  virtual void catchStopRequests(std::string_view atOnceLine) = 0;
};

}  // namespace tessaleaf
