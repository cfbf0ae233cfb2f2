#include "progress/status_line.h"

#include <chrono>
#include <utility>

#include "log/logger.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "progress/status_text.h"

namespace tessaleaf {
namespace {

constexpr int kRefreshMilliseconds = 50;
// A width the console does not report is taken to be the traditional one.
constexpr std::size_t kAssumedWidth = 80;
// Fewer free columns than this after an unfinished output line: no status line at all.
constexpr std::size_t kNarrowestStatus = 8;

}  // namespace

bool StatusLineWanted(Platform& platform) {
  return platform.isConsole(StandardStream::Error) &&
         platform.streamTarget(StandardStream::Output) != StreamTarget::Pipe;
}

StatusLine::StatusLine(Platform& platform, TextSource source, std::int64_t minimumGapTicks)
    : platform_(platform),
      source_(std::move(source)),
      minimumGapTicks_(minimumGapTicks),
      outputShared_(platform.streamTarget(StandardStream::Output) == StreamTarget::Console) {}

void StatusLine::refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) drawIfDue(platform_.clockTicks());
}

void StatusLine::writeOutput(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) {
    platform_.writeStdout(text);
    return;
  }
  if (!outputShared_) {
    // The output goes elsewhere and leaves the console's line alone; a new phase (each starts
    // with an output line) is still shown at once.
    platform_.writeStdout(text);
    drawIfDue(platform_.clockTicks());
    return;
  }
  clear();
  platform_.writeStdout(text);
  // Standard output is buffered and standard error is not: what the console shows must be
  // complete before the status line is drawn after it.
  platform_.flushStdout();
  const std::size_t lineEnd = text.rfind('\n');
  if (lineEnd == std::string_view::npos) {
    unfinished_.append(text);
  } else {
    unfinished_.assign(text.substr(lineEnd + 1));
  }
  drawIfDue(platform_.clockTicks());
}

void StatusLine::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  clear();
  closed_ = true;
}

void StatusLine::drawIfDue(ClockTime now) {
  const int reported = platform_.errorConsoleWidth();
  const std::size_t width = reported > 0 ? static_cast<std::size_t>(reported) : kAssumedWidth;
  // The last column is left free: a console that wraps on reaching it would move the cursor to
  // the next line, and the carriage return would no longer reach the status line.
  // After an unfinished line ("Saving copy...") a blank keeps the status apart from it.
  const std::string lead =
      unfinished_.empty() || unfinished_.back() == ' ' ? unfinished_ : unfinished_ + ' ';
  const std::size_t used = lead.size() + 1;
  if (width < used + kNarrowestStatus) return;
  const StatusDrawing status = source_(width - used);
  if (status.text.empty()) return;
  const bool samePhase = lastDrawn_ && status.phase == drawnPhase_;
  if (samePhase && now - *lastDrawn_ < minimumGapTicks_) return;
  platform_.rewriteErrorLine(lead + status.text);
  drawn_ = true;
  lastDrawn_ = now;
  drawnPhase_ = status.phase;
}

void StatusLine::clear() {
  if (!drawn_) return;
  platform_.rewriteErrorLine(unfinished_);
  drawn_ = false;
}

ProgressDisplay::ProgressDisplay(Platform& platform, Logger& logger, const ProgressMeter& meter)
    : logger_(logger),
      line_(
          platform,
          [&meter](std::size_t width) {
            const ProgressReading reading = meter.read();
            return StatusDrawing{StatusText(reading, width), reading.phaseNumber};
          },
          kStatusRedrawGapTicks),
      thread_([this] { refreshUntilStopped(); }) {
  logger_.setOutputOverlay(&line_);
}

ProgressDisplay::~ProgressDisplay() {
  // The run is over and its store released; its last lines still reach the console through
  // the line, so that the last phase is shown under its label before the line is cleared.
  logger_.waitUntilShown();
  line_.close();
  logger_.setOutputOverlay(nullptr);
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopCondition_.notify_all();
  thread_.join();
}

void ProgressDisplay::refreshUntilStopped() {
  std::unique_lock<std::mutex> lock(stopMutex_);
  while (!stopCondition_.wait_for(lock, std::chrono::milliseconds(kRefreshMilliseconds),
                                  [this] { return stopping_; })) {
    line_.refresh();
  }
}

}  // namespace tessaleaf
