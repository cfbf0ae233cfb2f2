#include "cli/elapsed_time.h"

#include <iomanip>
#include <locale>
#include <sstream>

#include "platform/ticks.h"

namespace tessaleaf {
namespace {

// The classic locale, whatever the process's global one is: a comma as decimal separator, or
// digit grouping, would make the lines differ from one machine to the next.
std::ostringstream ClassicStream() {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  return stream;
}

}  // namespace

std::string PhaseSeconds(ClockTime start, ClockTime end) {
  std::ostringstream stream = ClassicStream();
  stream << static_cast<double>(end - start) / static_cast<double>(kTicksPerSecond);
  return stream.str();
}

std::string TotalSeconds(ClockTime start, ClockTime end) {
  const std::int64_t milliseconds = (end - start) / kTicksPerMillisecond;
  std::ostringstream stream = ClassicStream();
  stream << std::fixed << std::setprecision(6) << static_cast<double>(milliseconds) / 1000.0;
  return stream.str();
}

}  // namespace tessaleaf
