// Standard output on Windows, and the console narrowing through WideCharToMultiByte.
#include "platform/windows_internal.h"

#include <cstdio>

namespace tessaleaf {
namespace detail {

void WindowsPlatform::writeStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void WindowsPlatform::flushStdout() { std::fflush(stdout); }

}  // namespace detail

char ConsoleByteOf(char16_t unit) {
  const wchar_t wide = static_cast<wchar_t>(unit);
  char bytes[8];
  BOOL usedDefault = FALSE;
  const int length =
      WideCharToMultiByte(1252, 0, &wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
  if (length != 1 || usedDefault) return '?';
  return bytes[0];
}

}  // namespace tessaleaf
