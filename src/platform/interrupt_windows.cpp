// Requests to stop on Windows: the console's Ctrl-C, Ctrl-Break and closing, heard through
// SetConsoleCtrlHandler. The handler runs on a thread the system starts for it, not inside a
// signal, but it notes the request the same way as on Linux.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/stop_request.h"
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {
namespace {

char g_atOnceLine[256];
DWORD g_atOnceLength = 0;

bool IsStopEvent(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT;
}

}  // namespace

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (!IsStopEvent(event)) return FALSE;
  if (!NoteStopRequest(kWindowsStopStatus)) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_atOnceLine, g_atOnceLength, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kWindowsStopStatus);
  }
  // The system ends the process as soon as the handler of a closing console returns: waiting
  // here gives the run the few seconds the system allows to stop in order.
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

void WindowsPlatform::catchStopRequests(std::string_view atOnceLine) {
  g_atOnceLength = static_cast<DWORD>(std::min(atOnceLine.size(), sizeof g_atOnceLine - 1));
  std::copy_n(atOnceLine.data(), g_atOnceLength, g_atOnceLine);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace detail
}  // namespace tessaleaf
