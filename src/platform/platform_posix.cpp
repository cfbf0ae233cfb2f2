// The platform seam on Linux: the platform object and the one way a failed POSIX call
// becomes a FileSystemError. Each concern lives in its own *_posix.cpp file.
#include "platform/posix_internal.h"

#include <cstring>

namespace tessaleaf {
namespace detail {

std::string ReasonOf(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

FileSystemError SystemError(const char* operation, const std::u16string& path, int error,
                            const std::u16string& path2) {
  return FileSystemError(operation, path, path2, ReasonOf(error));
}

}  // namespace detail

Platform& NativePlatform() {
  static detail::PosixPlatform platform;
  return platform;
}

}  // namespace tessaleaf
