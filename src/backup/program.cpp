#include "backup/program.h"

#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "backup/backup_run.h"
#include "backup/settings.h"
#include "log/log_vocabulary.h"
#include "log/logger.h"
#include "platform/platform.h"
#include "progress/progress_meter.h"
#include "progress/status_line.h"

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

const int kRunStopped = ExitStatusOf(RunOutcome::Stopped);
using log_vocabulary::kErrorLead;

// What a second request to stop writes as it ends the process, as a kill would: the claim of
// the run's log is still there, and the store's mark.
constexpr char kStoppedAtOnceLine[] =
    "\nStopped at once : the next run archives this run's log and finishes the backup\n";

// Without a log service there is only standard output to say why the run cannot start.
int ReportWithoutLogger(const std::string& message) {
  Platform& platform = CurrentPlatform();
  platform.writeStdout(kErrorLead + message + "\n");
  platform.flushStdout();
  return kRunStopped;
}

// The one place that catches what a run raises: the error becomes one line of the run's
// output, and the log service is still shut down in order when this returns (every line
// written, the temporary log file removed). The error's text names the operation, the path or
// paths and the system's reason.
int RunWithLogger(const Settings& settings, Logger& logger, ProgressMeter* progress) {
  try {
    return ExitStatusOf(BackupRun(settings, logger, progress).run());
  } catch (const std::exception& error) {
    logger.writeLine(kErrorLead + std::string(error.what()));
  } catch (...) {
    logger.writeLine(std::string(kErrorLead) + "unknown error");
  }
  return kRunStopped;
}

int RunBackup(const Settings& settings) {
  // From here on a request to stop is heeded at the run's safe points.
  CurrentPlatform().catchStopRequests(kStoppedAtOnceLine);
  std::unique_ptr<Logger> logger;
  try {
    logger = std::make_unique<Logger>();
  } catch (const std::exception& error) {
    return ReportWithoutLogger(error.what());
  }
  // The status line is drawn only for a user watching the console, and cleared before the
  // log service shuts down.
  Platform& platform = CurrentPlatform();
  if (!settings.showProgress || !StatusLineWanted(platform)) {
    return RunWithLogger(settings, *logger, nullptr);
  }
  ProgressMeter progress(platform);
  ProgressDisplay display(platform, *logger, progress);
  return RunWithLogger(settings, *logger, &progress);
}

}  // namespace

// Whatever escapes the steps above (reading the command line, setting up the status line on
// the console) still ends the program with one line saying why, as a run's own error does,
// never silently nor through the runtime's abort.
int RunProgram(const std::vector<std::u16string>& arguments) {
  try {
    const SettingsOutcome outcome = ReadSettings(arguments);
    if (const auto* early = std::get_if<EarlyExit>(&outcome)) return EndEarly(*early);
    return RunBackup(std::get<Settings>(outcome));
  } catch (const std::exception& error) {
    return ReportWithoutLogger(error.what());
  } catch (...) {
    return ReportWithoutLogger("unknown error");
  }
}

}  // namespace tessaleaf
