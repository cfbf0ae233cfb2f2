// The console's control handler, called here as the system calls it: Wine delivers no console
// event to a process without a console, so these cases are made at the seam. A whole run
// stopped by Ctrl-C, which Wine makes of a SIGINT, is in tests/e2e/interrupt_test.py.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/stop_request.h"
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace {

TEST(InterruptWindowsTest, CtrlCAndCtrlBreakAreRequestsToStop) {
  for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(event);
    ForgetStopRequest();
    EXPECT_EQ(detail::OnConsoleEvent(event), TRUE);
    EXPECT_TRUE(StopRequested());
    EXPECT_EQ(StopRequestStatus(), kWindowsStopStatus);
  }
  ForgetStopRequest();
}

// A user logging off or the system shutting down is told to every console program, also one
// that runs as another account: it is left to the next handler.
TEST(InterruptWindowsTest, OtherEventsAreLeftToTheNextHandler) {
  for (const DWORD event : {CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    EXPECT_EQ(detail::OnConsoleEvent(event), FALSE);
    EXPECT_FALSE(StopRequested());
  }
}

}  // namespace
}  // namespace tessaleaf
