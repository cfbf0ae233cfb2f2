// The restore program's entry point: turns the native command line into UTF-16 and hands it
// on. Besides the platform files, the only kind of file that knows which operating system it
// runs on.
#include <string>
#include <vector>

#include "restore/restore_program.h"

#if defined(_WIN32)

#include <string_view>

// Windows hands over the command line as UTF-16 already; wchar_t is one UTF-16 unit there.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view argument(argv[i]);
    arguments.emplace_back(argument.begin(), argument.end());
  }
  return tessaleaf::RunRestoreProgram(arguments);
}

#else

#include <csignal>

#include "platform/console_text.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // A reader that goes away (`| head`) must not end the program: what it cannot take is
  // dropped, and the work, its log and its exit status stay whole.
  std::signal(SIGPIPE, SIG_IGN);
  return tessaleaf::RunRestoreProgram(tessaleaf::ArgumentsFromNative(argc, argv));
}

#endif
