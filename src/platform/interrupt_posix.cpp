// Requests to stop on Linux: SIGINT (Ctrl-C), SIGTERM (a service manager, `kill`) and SIGHUP
// (the terminal went away).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/posix_internal.h"
#include "platform/stop_request.h"

namespace tessaleaf {
namespace detail {
namespace {

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

// Filled before the handlers are installed and never changed after, so a handler may read it.
char g_atOnceLine[256];
std::size_t g_atOnceLength = 0;

// Only what a signal handler may do: an atomic store, write(2), and the default action raised
// again, which ends the process as the signal alone would have.
void OnStopSignal(int signal) {
  if (NoteStopRequest(128 + signal)) return;
  const ssize_t written = write(STDERR_FILENO, g_atOnceLine, g_atOnceLength);
  (void)written;
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

void PosixPlatform::catchStopRequests(std::string_view atOnceLine) {
  g_atOnceLength = std::min(atOnceLine.size(), sizeof g_atOnceLine - 1);
  std::copy_n(atOnceLine.data(), g_atOnceLength, g_atOnceLine);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCaught) sigaddset(&action.sa_mask, signal);
  // A call under way when the signal comes goes on: the program stops at its own safe points,
  // and no file-system call needs to answer EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : kCaught) sigaction(signal, &action, nullptr);
}

}  // namespace detail
}  // namespace tessaleaf
