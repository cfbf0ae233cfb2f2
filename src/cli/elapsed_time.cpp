#include "cli/elapsed_time.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace tessaleaf {
namespace {

constexpr double kTicksPerSecond = 10'000'000.0;
constexpr std::int64_t kTicksPerMillisecond = 10'000;

// The classic locale, whatever the process's global one is: a comma as decimal separator, or
// digit grouping, would make the lines differ from one machine to the next.
std::ostringstream ClassicStream() {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  return stream;
}

}  // namespace

std::string PhaseSeconds(std::int64_t startTicks, std::int64_t endTicks) {
  std::ostringstream stream = ClassicStream();
  stream << static_cast<double>(endTicks - startTicks) / kTicksPerSecond;
  return stream.str();
}

std::string TotalSeconds(std::int64_t startTicks, std::int64_t endTicks) {
  const std::int64_t milliseconds = (endTicks - startTicks) / kTicksPerMillisecond;
  std::ostringstream stream = ClassicStream();
  stream << std::fixed << std::setprecision(6) << static_cast<double>(milliseconds) / 1000.0;
  return stream.str();
}

}  // namespace tessaleaf
