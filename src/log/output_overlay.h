// Something drawn on the console among the run's output lines (a status line), which must
// step aside while an output line is written so that the console shows the same lines as the
// log file.
#pragma once

#include <string_view>

namespace tessaleaf {

class OutputOverlay {
 public:
  virtual ~OutputOverlay() = default;
  // Writes `text` to standard output, exactly as it is, clearing whatever the overlay shows
  // first and drawing it again afterwards when it sees fit. Called by the log worker thread
  // with the `Logger`'s output mutex held, so output lines never interleave with each other.
  virtual void writeOutput(std::string_view text) = 0;
};

}  // namespace tessaleaf
