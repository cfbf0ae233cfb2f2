// Requests to stop on Linux, each in a child process of its own: the handlers stay installed
// for the life of a process, and the second request ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/stop_request.h"

namespace tessaleaf {
namespace {

constexpr char kAtOnce[] = "stopped at once\n";

// How a child that caught the handlers and raised `signal` once, then `again` (0: none), ended,
// and what it wrote to standard error. The child exits with 10 + the status it was asked to
// stop with when it is still running after both.
struct ChildEnd {
  int status = 0;
  std::string stderrText;
};

ChildEnd RaiseInChild(int signal, int again) {
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    NativePlatform().catchStopRequests(kAtOnce);
    if (StopRequested()) _exit(1);
    raise(signal);
    if (!StopRequested()) _exit(2);
    if (again != 0) raise(again);
    _exit(10 + StopRequestStatus() - 128);
  }
  close(pipeEnds[1]);
  ChildEnd end;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) end.stderrText.append(buffer, got);
  close(pipeEnds[0]);
  waitpid(child, &end.status, 0);
  return end;
}

// The first request is noted with the status the shell gives a program its signal ends, and
// the process goes on to stop in order.
TEST(InterruptPosixTest, TheFirstRequestIsNotedWithItsSignalsStatus) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const ChildEnd end = RaiseInChild(signal, 0);
    ASSERT_TRUE(WIFEXITED(end.status));
    EXPECT_EQ(WEXITSTATUS(end.status), 10 + signal);
    EXPECT_EQ(end.stderrText, "");
  }
}

// A second request ends the process at once by its own signal, as a kill would, after the line
// it was given; one of another kind does too.
TEST(InterruptPosixTest, ASecondRequestEndsTheProcessByItsSignal) {
  for (const auto& [first, second] : {std::pair{SIGINT, SIGINT}, std::pair{SIGINT, SIGTERM}}) {
    SCOPED_TRACE(second);
    const ChildEnd end = RaiseInChild(first, second);
    ASSERT_TRUE(WIFSIGNALED(end.status));
    EXPECT_EQ(WTERMSIG(end.status), second);
    EXPECT_EQ(end.stderrText, kAtOnce);
  }
}

// What a test uses to stop a run: the first status noted stays, and forgetting it clears it.
TEST(InterruptPosixTest, ANotedRequestKeepsItsFirstStatusUntilForgotten) {
  EXPECT_FALSE(StopRequested());
  EXPECT_TRUE(NoteStopRequest(143));
  EXPECT_FALSE(NoteStopRequest(130));
  EXPECT_TRUE(StopRequested());
  EXPECT_EQ(StopRequestStatus(), 143);
  EXPECT_THROW(StopIfRequested(), StopRequest);
  ForgetStopRequest();
  EXPECT_FALSE(StopRequested());
  EXPECT_EQ(StopRequestStatus(), 0);
  EXPECT_NO_THROW(StopIfRequested());
}

}  // namespace
}  // namespace tessaleaf
