// One message on its way from a producer to the log worker.
#pragma once

#include <cstdint>
#include <string>

namespace tessaleaf {

struct LogEntry {
  // The exact bytes to write, single-byte text; nothing is added or converted on the way.
  std::string text;
  // The number `Logger::write` gave the entry: 1 for the first entry, one more for each next.
  std::uint64_t sequence = 0;
};

}  // namespace tessaleaf
