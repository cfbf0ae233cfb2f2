// The status line on a Windows console: the console's own calls move the cursor to the start
// of its line and blank that line, then the text is written there. Escape sequences are not
// used: older consoles print them as they are.
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {

namespace {

HANDLE HandleOf(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

bool WindowsPlatform::isConsole(StandardStream stream) {
  const HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  return IsHandle(handle) && GetConsoleMode(handle, &mode) != 0;
}

// A pipe is also what a console of another kind (a mintty or MSYS terminal) gives a program.
StreamTarget WindowsPlatform::streamTarget(StandardStream stream) {
  if (isConsole(stream)) return StreamTarget::Console;
  const HANDLE handle = HandleOf(stream);
  if (IsHandle(handle) && GetFileType(handle) == FILE_TYPE_PIPE) return StreamTarget::Pipe;
  return StreamTarget::Other;
}

int WindowsPlatform::errorConsoleWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // The visible window, not the buffer, which may be far wider and scroll sideways.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void WindowsPlatform::rewriteErrorLine(std::string_view text) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle, &info)) return;
  const COORD lineStart{0, info.dwCursorPosition.Y};
  DWORD done = 0;
  FillConsoleOutputCharacterA(handle, ' ', static_cast<DWORD>(info.dwSize.X), lineStart, &done);
  FillConsoleOutputAttribute(handle, info.wAttributes, static_cast<DWORD>(info.dwSize.X),
                             lineStart, &done);
  SetConsoleCursorPosition(handle, lineStart);
  if (!text.empty()) WriteConsoleCharacters(handle, text);
}

}  // namespace detail
}  // namespace tessaleaf
