// The status line: one line on standard error, at the foot of the run's output on the
// console, rewritten in place, and kept out of the output lines themselves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "log/output_overlay.h"
#include "platform/ticks.h"
#include "progress/progress_meter.h"

namespace tessaleaf {

class Logger;
class Platform;

// Counts change all the time; five drawings a second show them moving without the console
// (or a run listing thousands of lines) spending its time on them.
inline constexpr std::int64_t kStatusRedrawGapTicks = 200 * kTicksPerMillisecond;

// Whether a status line is wanted: standard error is an interactive console, and no line of
// standard output can reach that console but through the status line itself. So standard
// output is a console too (its lines are written with the status line cleared first), or it
// leads where no console shows it (a file, the null device). Into a pipe, another program may
// write those lines onto the very console (`| tee log`), where the status line cannot keep
// out of their way: nothing is drawn, as with standard error redirected or a run started by a
// scheduler.
bool StatusLineWanted(Platform& platform);

// What the status line should show now, and which phase it belongs to.
struct StatusDrawing {
  std::string text;  // empty for nothing
  std::uint64_t phase = 0;
};

// Draws the line and lets output lines through. No thread of its own: `refresh` is called by
// whoever keeps time (ProgressDisplay), `writeOutput` by the log worker.
//
// When standard output shows on the same console, an output text is written with the status
// line cleared first; an output line left unfinished (a label whose time comes later) stays
// at the start of the console's line and the status line is drawn after it. The line is drawn
// again at most once per `minimumGapTicks`, unless its phase has changed (a short phase is
// still seen); a drawing held back is made by a later `refresh`.
// Thread-safe; every console write happens under one mutex.
class StatusLine : public OutputOverlay {
 public:
  // Gives the status for a width in bytes (its text at most that long).
  using TextSource = std::function<StatusDrawing(std::size_t width)>;

  StatusLine(Platform& platform, TextSource source, std::int64_t minimumGapTicks);

  // Draws the line when the last drawing is at least the gap old or the phase has changed.
  void refresh();
  void writeOutput(std::string_view text) override;
  // Clears the line for good, leaving any unfinished output line as it was; output written
  // afterwards goes straight through.
  void close();

 private:
  void drawIfDue(ClockTime now);
  void clear();

  Platform& platform_;
  TextSource source_;
  const std::int64_t minimumGapTicks_;
  // Standard output is a console, taken for the one the line is drawn on: a Windows process has
  // one console, and a Linux run writing to two terminals at once only sees its unfinished
  // output line repeated in front of the status.
  const bool outputShared_;
  std::mutex mutex_;
  std::string unfinished_;  // standard output after its last line feed, as the console shows it
  bool drawn_ = false;      // the status text is on the console now
  bool closed_ = false;
  std::optional<ClockTime> lastDrawn_;
  std::uint64_t drawnPhase_ = 0;
};

// A status line drawn from `meter` on the console for as long as the object lives, through
// `logger`'s output. Starts one thread that looks twenty times a second for a new phase and
// redraws the counts five times a second. Build it
// only where StatusLineWanted says so. Construct and destroy on one thread; `meter`,
// `logger` and `platform` must outlive it.
class ProgressDisplay {
 public:
  ProgressDisplay(Platform& platform, Logger& logger, const ProgressMeter& meter);
  // Clears the line for good and detaches it from `logger` (whose output then goes straight
  // to standard output again), then ends the thread.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

 private:
  void refreshUntilStopped();

  Logger& logger_;
  StatusLine line_;
  std::mutex stopMutex_;
  std::condition_variable stopCondition_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything it uses is built
};

}  // namespace tessaleaf
