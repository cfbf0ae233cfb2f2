// The one exception of the platform seam: how every service of it that fails says so.
#pragma once

#include <stdexcept>
#include <string>

namespace tessaleaf {

// A failed file-system operation: the operation's name ("create_directory", "rename", ...),
// the path or paths it worked on, and the operating system's reason. `what()` names all three,
// with the paths narrowed for the console.
class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(std::string operation, std::u16string path, std::string reason);
  FileSystemError(std::string operation, std::u16string path, std::u16string path2,
                  std::string reason);

  const std::string& operation() const { return operation_; }
  const std::u16string& path() const { return path_; }
  const std::u16string& path2() const { return path2_; }  // empty for one-path operations
  // The operating system's text for the error, for example "Access is denied." or
  // "Permission denied"; what the "   COPY ERROR : " line shows.
  const std::string& reason() const { return reason_; }

 private:
  std::string operation_;
  std::u16string path_;
  std::u16string path2_;
  std::string reason_;
};

}  // namespace tessaleaf
