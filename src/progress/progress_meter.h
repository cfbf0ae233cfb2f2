// What a long operation has done so far: written by the thread doing the work, read a few
// times a second by the status line's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tessaleaf {

class Platform;

enum class PhaseKind {
  Plain,     // no counts: the label alone
  Counting,  // entries met so far, with no known end (a scan)
  Copying,   // files and bytes copied out of totals known beforehand
};

// One consistent reading of a meter.
struct ProgressReading {
  std::string phase;  // empty before the first phase
  std::uint64_t phaseNumber = 0;  // 1 for the first phase, one more for each one after it
  PhaseKind kind = PhaseKind::Plain;
  std::int64_t entries = 0;
  std::int64_t files = 0;
  std::int64_t totalFiles = 0;
  std::int64_t bytes = 0;
  std::int64_t totalBytes = 0;
  std::int64_t elapsedTicks = 0;  // since the phase began, in 100-nanosecond units
};

// Phases are started and counts added by one thread (the run's); `read` may be called from any
// thread. Counting costs a relaxed atomic store, no lock: it may run once per folder or file.
class ProgressMeter {
 public:
  // `platform`'s clock times the phases; it must outlive the meter.
  explicit ProgressMeter(Platform& platform) : platform_(platform) {}

  // Each start resets the counts and the phase clock.
  void startPlain(std::string_view label);
  void startCounting(std::string_view label);
  void startCopying(std::string_view label, std::int64_t totalFiles, std::int64_t totalBytes);

  // The count of entries met, for a scan to add to (relaxed; by the run's thread only).
  std::atomic<std::int64_t>& entryCounter() { return entries_; }
  void addCopied(std::int64_t files, std::int64_t bytes) {
    files_.store(files_.load(std::memory_order_relaxed) + files, std::memory_order_relaxed);
    bytes_.store(bytes_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
  }

  ProgressReading read() const;

 private:
  void start(std::string_view label, PhaseKind kind, std::int64_t totalFiles,
             std::int64_t totalBytes);

  Platform& platform_;
  mutable std::mutex phaseMutex_;  // the fields below, not the counters
  std::string phase_;
  PhaseKind kind_ = PhaseKind::Plain;
  std::int64_t totalFiles_ = 0;
  std::int64_t totalBytes_ = 0;
  std::int64_t phaseStart_ = 0;
  std::uint64_t phaseNumber_ = 0;
  std::atomic<std::int64_t> entries_{0};
  std::atomic<std::int64_t> files_{0};
  std::atomic<std::int64_t> bytes_{0};
};

}  // namespace tessaleaf
