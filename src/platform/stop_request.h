// The request to stop the program, as the handlers ProcessServices::catchStopRequests installs
// note it, and as the program heeds it at its safe points. Beside the seam: plain state of the
// process, no call that can fail, never replaced by a fake (a test notes a request itself).
//
// The user or the system may ask the program to stop: Ctrl-C (SIGINT), SIGTERM and SIGHUP on
// Linux; Ctrl-C, Ctrl-Break and the console closing on Windows. A handler only notes the first
// request, which is all a signal handler may safely do; the program asks StopRequested where it
// can stop safely, and stops there.
#pragma once

namespace tessaleaf {

// The exit status of a Windows program that stopped at a request. On Linux it is 128 + the
// signal's number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP), what the shell shows for a
// program that signal ends.
inline constexpr int kWindowsStopStatus = 130;

// Whether a request to stop has come. Any thread.
bool StopRequested();
// The exit status the first request calls for; 0 when none came.
int StopRequestStatus();
// Notes a request to stop as a handler does, with the exit status it calls for; false when one
// was noted already (which keeps its status). Safe in a signal handler. How a test stops a run
// at the point it chooses.
bool NoteStopRequest(int exitStatus);
// Forgets the request noted, so that the next work is not stopped by it (tests).
void ForgetStopRequest();

// What a step raises at a safe point once a stop has been requested. Not a std::exception, so
// that no handler of errors takes it for one.
struct StopRequest {};
inline void StopIfRequested() {
  if (StopRequested()) throw StopRequest{};
}

}  // namespace tessaleaf
