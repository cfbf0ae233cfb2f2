/*
 * Lines pile up in one buffer, which flush() empties once it holds 65536 bytes, when the overlay
 * changes, and at destruction.
 */
#include "restore/console_out.h"

#include "platform/platform.h"

namespace tessaleaf {

namespace {
constexpr std::size_t kFlushAt = 1 << 16;
}

ConsoleOut::~ConsoleOut() { flush(); }

void ConsoleOut::line(std::string_view text) {
  buffer_.append(text);
  buffer_.push_back('\n');
  if (buffer_.size() >= kFlushAt) flush();
}

void ConsoleOut::flush() {
  if (buffer_.empty()) return;
  Platform& platform = CurrentPlatform();
  if (overlay_ != nullptr) {
    overlay_->writeOutput(buffer_);
  } else {
    platform.writeStdout(buffer_);
  }
  platform.flushStdout();
  buffer_.clear();
}

void ConsoleOut::showThrough(OutputOverlay* overlay) {
  // Buffered lines still go to the old overlay, so it must stay alive until this flush is done.
  flush();
  overlay_ = overlay;
}

}  // namespace tessaleaf
