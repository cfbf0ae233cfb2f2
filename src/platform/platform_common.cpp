// The parts of the platform seam that are the same on every operating system.
#include "platform/platform.h"

namespace tessaleaf {
namespace {

Platform* installed = nullptr;

std::string DescribeFailure(const std::string& operation, const std::u16string& path,
                            const std::u16string& path2, const std::string& reason) {
  std::string message = operation + " failed: " + reason + " [\"" + ToConsoleText(path) + "\"";
  if (!path2.empty()) message += ", \"" + ToConsoleText(path2) + "\"";
  return message + "]";
}

}  // namespace

std::string ToConsoleText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) out.push_back(ConsoleByteOf(unit));
  return out;
}

FileSystemError::FileSystemError(std::string operation, std::u16string path, std::string reason)
    : FileSystemError(std::move(operation), std::move(path), std::u16string(), std::move(reason)) {}

FileSystemError::FileSystemError(std::string operation, std::u16string path,
                                 std::u16string path2, std::string reason)
    : std::runtime_error(DescribeFailure(operation, path, path2, reason)),
      operation_(std::move(operation)),
      path_(std::move(path)),
      path2_(std::move(path2)),
      reason_(std::move(reason)) {}

Platform& CurrentPlatform() { return installed ? *installed : NativePlatform(); }

ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(installed) {
  installed = &replacement;
}

ScopedPlatform::~ScopedPlatform() { installed = previous_; }

}  // namespace tessaleaf
