// Standard output on POSIX, and the console narrowing, answered from the table of the
// Windows conversion.
#include "platform/posix_internal.h"

#include <cstdio>

#include "paths/console_table.h"
#include "platform/console_text.h"

namespace tessaleaf {
namespace detail {

void PosixPlatform::writeStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void PosixPlatform::flushStdout() { std::fflush(stdout); }

}  // namespace detail

char ConsoleByteOf(char16_t unit) { return ConsoleByteFromTable(unit); }

ConsoleEncoding NativeConsoleEncoding() { return ConsoleEncoding::Utf8; }

std::string_view ProgramFileName() { return "tessaleaf"; }

}  // namespace tessaleaf
