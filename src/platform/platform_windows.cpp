// The platform seam on Windows: the platform object and the one way a failed Win32 call
// becomes a FileSystemError. Each concern lives in its own *_windows.cpp file.
#include "platform/console_text.h"
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {

// The system's text for an error code as console text, without the line end FormatMessageW
// puts after it.
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  if (length == 0 || buffer == nullptr) return "error " + std::to_string(code);
  std::u16string text = FromWide(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.pop_back();
  }
  return ToConsoleText(text);
}

FileSystemError ErrorFromCode(DWORD code, const char* operation, const std::u16string& path,
                              const std::u16string& path2) {
  return FileSystemError(operation, path, path2, SystemMessage(code));
}

// The one place that turns the last Win32 error into the program's file-system error.
FileSystemError LastError(const char* operation, const std::u16string& path,
                          const std::u16string& path2) {
  return ErrorFromCode(GetLastError(), operation, path, path2);
}

// Codes that mean "there is nothing at this path" rather than "the path could not be read".
bool IsNotFound(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

}  // namespace detail

Platform& NativePlatform() {
  static detail::WindowsPlatform platform;
  return platform;
}

}  // namespace tessaleaf
