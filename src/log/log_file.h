// The temporary log file of a run: where it lives, and its life from the start of the
// program to the end.
#pragma once

#include <memory>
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

  // Appends `text` (line feeds stored as the platform's line end) and flushes, so that the
  // file on disk holds everything written so far.
  void write(std::string_view text);

 private:
  Platform& platform_;
  std::u16string filePath_;
  std::unique_ptr<LogOutput> stream_;
};

}  // namespace tessaleaf
