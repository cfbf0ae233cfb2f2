#include "app/program.h"

#include <variant>

#include "app/settings.h"
#include "paths/platform.h"

namespace tessaleaf {
namespace {

// Usage and command-line errors come before the log service exists, so they go straight to
// standard output and never into a log file.
int EndEarly(const EarlyExit& early) {
  Platform& platform = CurrentPlatform();
  platform.writeStdout(early.text);
  platform.flushStdout();
  return early.exitStatus;
}

}  // namespace

int RunProgram(const std::vector<std::u16string>& arguments) {
  const SettingsOutcome outcome = ReadSettings(arguments);
  if (const auto* early = std::get_if<EarlyExit>(&outcome)) return EndEarly(*early);
  [[maybe_unused]] const Settings& settings = std::get<Settings>(outcome);
  return 0;
}

}  // namespace tessaleaf
