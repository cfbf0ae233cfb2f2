// The console's control handler of the Windows side, named for the platform's tests.
#pragma once

#include <windows.h>

namespace tessaleaf::detail {

// The handler CatchStopRequests installs: takes Ctrl-C, Ctrl-Break and the console closing as
// a request to stop (TRUE), and leaves every other event to the next handler (FALSE). The
// second request ends the process at once. For the console closing it returns only when the
// system ends the process, which it does once the handler returns.
BOOL WINAPI OnConsoleEvent(DWORD event);

}  // namespace tessaleaf::detail
