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
  // first and drawing it again afterwards when it sees fit. Called by the thread that writes
  // standard output (ConsoleWriter), one text at a time, so output lines never interleave.
  virtual void writeOutput(std::string_view text) = 0;
};

}  // namespace tessaleaf
