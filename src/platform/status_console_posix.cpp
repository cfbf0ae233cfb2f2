// The status line on a POSIX terminal: carriage return, the text, then "erase to end of line",
// so a shorter text leaves nothing of a longer one behind.
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <string>

#include "platform/posix_internal.h"

namespace tessaleaf {
namespace {

constexpr char kEraseToLineEnd[] = "\x1b[K";

// One write for the whole line, so the terminal never shows half of it; an interrupted or
// short write is taken up where it stopped.
void WriteWholeLine(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

int DescriptorOf(StandardStream stream) {
  return stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

namespace detail {

bool PosixPlatform::isConsole(StandardStream stream) { return ::isatty(DescriptorOf(stream)) == 1; }

StreamTarget PosixPlatform::streamTarget(StandardStream stream) {
  const int descriptor = DescriptorOf(stream);
  if (::isatty(descriptor) == 1) return StreamTarget::Console;
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
    return StreamTarget::Pipe;
  }
  return StreamTarget::Other;
}

int PosixPlatform::errorConsoleWidth() {
  struct winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void PosixPlatform::rewriteErrorLine(std::string_view text) {
  std::string line = "\r";
  line.append(text);
  line.append(kEraseToLineEnd);
  WriteWholeLine(STDERR_FILENO, line);
}

}  // namespace detail

}  // namespace tessaleaf
