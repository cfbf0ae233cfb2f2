// What a long operation has done so far: written by the thread doing the work, read a few
// times a second by the status line's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ticks.h"

namespace tessaleaf {

class Platform;

enum class PhaseKind {
  Plain,     // no counts: the label alone
  Counting,  // entries met so far, with no known end (a scan)
  Copying,   // files and bytes copied out of totals known beforehand
  Entries,   // entries done out of a total known beforehand (deletions, moves, retention)
};

// One consistent reading of a meter.
struct ProgressReading {
  std::string phase;              // empty before the first phase
  std::uint64_t phaseNumber = 0;  // 1 for the first phase, one more for each one after it
  PhaseKind kind = PhaseKind::Plain;
  std::int64_t entries = 0;  // met by a scan, or done out of `totalEntries`
  std::int64_t totalEntries = 0;
  std::int64_t files = 0;
  std::int64_t totalFiles = 0;
  std::int64_t bytes = 0;
  std::int64_t totalBytes = 0;
  std::int64_t elapsedTicks = 0;  // since the phase began, in 100-nanosecond units
};

// Phases are started and counts added by one thread (the run's), bytes in progress by any;
// `read` may be called from any thread. Counting costs a relaxed atomic operation, no lock: it
// may run once per entry, folder, file or piece of a file.
class ProgressMeter {
 public:
  // `platform`'s clock times the phases; it must outlive the meter.
  explicit ProgressMeter(Platform& platform) : platform_(platform) {}

  // Each start resets the counts and the phase clock.
  void startPlain(std::string_view label);
  void startCounting(std::string_view label);
  // As startCounting, for work that began before its phase, at `since` (the platform's clock
  // ticks; a scan that runs beside another): the entries met are those `counter` holds, added
  // to by another thread, and the phase is timed from `since`. `counter` must outlive its use:
  // until the next start, or until `forget` is told of it.
  void startCounting(std::string_view label, const std::atomic<std::int64_t>& counter,
                     ClockTime since);
  // Stops reading `counter` (when the phase counts from it), keeping the count it reached.
  void forget(const std::atomic<std::int64_t>& counter);
  void startCopying(std::string_view label, std::int64_t totalFiles, std::int64_t totalBytes);
  void startEntries(std::string_view label, std::int64_t totalEntries);

  // The count of entries met, for a scan to add to (relaxed; by the run's thread only).
  std::atomic<std::int64_t>& entryCounter() { return entries_; }
  void addEntriesDone(std::int64_t entries) {
    entries_.fetch_add(entries, std::memory_order_relaxed);
  }
  // Files done with and their bytes, as the scan saw them. Settles every byte told by
  // `addBytesInProgress` since the last call: those belong to the files counted now, so the
  // bytes end at the amounts counted here, never at both.
  void addCopied(std::int64_t files, std::int64_t bytes) {
    files_.fetch_add(files, std::memory_order_relaxed);
    const std::int64_t inProgress = bytesInProgress_.exchange(0, std::memory_order_relaxed);
    bytes_.fetch_add(bytes - inProgress, std::memory_order_relaxed);
  }
  // Bytes written of a file whose copy is still under way, shown at once among the bytes
  // copied. Any thread; one relaxed atomic addition, cheap enough for every piece a copy
  // writes.
  void addBytesInProgress(std::int64_t bytes) {
    bytesInProgress_.fetch_add(bytes, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }

  // `bytes` of the phase's total will not be copied (files linked instead): the total drops.
  void dropBytesToDo(std::int64_t bytes);

  ProgressReading read() const;

 private:
  void start(std::string_view label, PhaseKind kind, std::int64_t totalEntries,
             std::int64_t totalFiles, std::int64_t totalBytes,
             const std::atomic<std::int64_t>* counted = nullptr,
             std::optional<ClockTime> since = std::nullopt);

  Platform& platform_;
  mutable std::mutex phaseMutex_;  // the fields below, not the counters
  std::string phase_;
  PhaseKind kind_ = PhaseKind::Plain;
  std::int64_t totalEntries_ = 0;
  std::int64_t totalFiles_ = 0;
  std::int64_t totalBytes_ = 0;
  ClockTime phaseStart_;
  std::uint64_t phaseNumber_ = 0;
  const std::atomic<std::int64_t>* counted_ = nullptr;  // read instead of `entries_`
  std::atomic<std::int64_t> entries_{0};
  std::atomic<std::int64_t> files_{0};
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<std::int64_t> bytesInProgress_{0};  // among `bytes_`, not settled yet
};

}  // namespace tessaleaf
