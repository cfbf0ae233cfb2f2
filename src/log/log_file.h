// The temporary log file of a run: where it lives, and its life from the start of the
// program to the end.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tessaleaf {

// The folder for temporary log files, created when missing: the platform's private
// "Tessaleaf" folder under the user's temporary folder. Empty when the platform cannot name
// a temporary folder. Raises FileSystemError when the folder cannot be created or, on POSIX,
// is refused (a link, another user's, open to others).
std::u16string TemporaryLogFolder();

// One temporary log file, created by the constructor and removed by the destructor. Only one
// thread at a time may use it: the `Logger` builds it before the log worker starts and
// destroys it after the worker has ended; in between only the worker writes.
class LogFile {
 public:
  // Creates `fileName` (plain ASCII) in TemporaryLogFolder(), or in the current directory
  // when that is empty. Raises what TemporaryLogFolder raises. When the file itself cannot be
  // created there is no error: everything written is dropped and `filePath` names no file.
  explicit LogFile(const std::string& fileName);
  // Closes and removes the file. Never raises: a file that cannot be removed (held open by
  // another process) is left behind.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::u16string& filePath() const { return filePath_; }

  // The destructor then closes the file without removing it.
  void keep() { kept_ = true; }

  // Appends `text` (line feeds stored as the platform's line end) and flushes, so that the
  // file holds everything written so far, also when the process is killed. It is also
  // synced to disk in batches: at the first write, then at the first write a second or more
  // after the last sync; so a reboot or power cut takes at most the last second's lines,
  // never the whole log, at the cost of about one sync a second.
  void write(std::string_view text);

 private:
  Platform& platform_;
  std::u16string filePath_;
  std::unique_ptr<LogOutput> stream_;
  std::optional<std::chrono::steady_clock::time_point> lastSync_;
  bool kept_ = false;
};

}  // namespace tessaleaf
