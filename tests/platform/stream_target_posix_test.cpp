// What the standard streams lead to, on real descriptors: each kind put in place of standard
// output and standard error for a moment, as a shell's redirection would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "paths/text.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

// What the platform tells of `stream` with `descriptor` in its place; its own is put back.
StreamTarget TargetWith(StandardStream stream, int descriptor) {
  const int number = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
  const int saved = ::dup(number);
  ::dup2(descriptor, number);
  const StreamTarget target = NativePlatform().streamTarget(stream);
  ::dup2(saved, number);
  ::close(saved);
  return target;
}

// A new pseudo-terminal's far side: a console, as a terminal window is.
int OpenTerminal(int& master) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  return ::open(::ptsname(master), O_RDWR | O_NOCTTY);
}

TEST(StreamTargetTest, EachKindOfDescriptorIsTold) {
  testing::TempFolder temp;
  std::string file = ToUtf8(temp.path(u"log.txt").substr(4));
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  int socketEnds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);
  int master = -1;
  const int terminal = OpenTerminal(master);
  ASSERT_GE(terminal, 0);
  struct Case {
    const char* what;
    int descriptor;
    StreamTarget target;
  };
  const Case cases[] = {
      {"a terminal", terminal, StreamTarget::Console},
      {"| tee log", pipeEnds[1], StreamTarget::Pipe},
      {"a socket", socketEnds[0], StreamTarget::Pipe},
      {"> file", ::open(file.c_str(), O_WRONLY | O_CREAT, 0600), StreamTarget::Other},
      {"> /dev/null", ::open("/dev/null", O_WRONLY), StreamTarget::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.descriptor, 0);
    EXPECT_EQ(TargetWith(StandardStream::Output, c.descriptor), c.target);
    EXPECT_EQ(TargetWith(StandardStream::Error, c.descriptor), c.target);
  }
  for (const Case& c : cases) ::close(c.descriptor);
  ::close(pipeEnds[0]);
  ::close(socketEnds[1]);
  ::close(master);
}

}  // namespace
}  // namespace tessaleaf
