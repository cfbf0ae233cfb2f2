/*
 * Holds the current phase of a long operation and turns it into readings for another thread. Every
 * public start goes through the private `start`, which replaces label, kind, totals, clock and
 * counts under `phaseMutex_`. `read` takes the same mutex, so it never mixes the label of one
 * phase with the totals of another, while the counts are relaxed atomics that the working side
 * adds to without locking.
 */
#include "progress/progress_meter.h"

#include "platform/platform.h"

namespace tessaleaf {

void ProgressMeter::startPlain(std::string_view label) { start(label, PhaseKind::Plain, 0, 0, 0); }

void ProgressMeter::startCounting(std::string_view label) {
  start(label, PhaseKind::Counting, 0, 0, 0);
}

void ProgressMeter::startCounting(std::string_view label, const std::atomic<std::int64_t>& counter,
                                  ClockTime since) {
  start(label, PhaseKind::Counting, 0, 0, 0, &counter, since);
}

void ProgressMeter::forget(const std::atomic<std::int64_t>& counter) {
  std::lock_guard<std::mutex> lock(phaseMutex_);
  // A later start may already have replaced this counter; that phase's own count must then stay
  // untouched.
  if (counted_ != &counter) return;
  // Copied before the pointer is dropped, so the count shown does not fall back to 0. Since `read`
  // loads the counter only under this mutex, the counter may be destroyed once `forget` returns.
  entries_.store(counter.load(std::memory_order_relaxed), std::memory_order_relaxed);
  counted_ = nullptr;
}

void ProgressMeter::startCopying(std::string_view label, std::int64_t totalFiles,
                                 std::int64_t totalBytes) {
  start(label, PhaseKind::Copying, 0, totalFiles, totalBytes);
}

void ProgressMeter::startEntries(std::string_view label, std::int64_t totalEntries) {
  start(label, PhaseKind::Entries, totalEntries, 0, 0);
}

void ProgressMeter::start(std::string_view label, PhaseKind kind, std::int64_t totalEntries,
                          std::int64_t totalFiles, std::int64_t totalBytes,
                          const std::atomic<std::int64_t>* counted,
                          std::optional<ClockTime> since) {
  const ClockTime now = since ? *since : platform_.clockTicks();
  std::lock_guard<std::mutex> lock(phaseMutex_);
  phase_ = label;
  kind_ = kind;
  totalEntries_ = totalEntries;
  totalFiles_ = totalFiles;
  totalBytes_ = totalBytes;
  phaseStart_ = now;
  // Goes up even when the label repeats, which lets the status line tell the new phase apart and
  // draw it without waiting.
  ++phaseNumber_;
  counted_ = counted;
  entries_.store(0, std::memory_order_relaxed);
  files_.store(0, std::memory_order_relaxed);
  bytes_.store(0, std::memory_order_relaxed);
  bytesInProgress_.store(0, std::memory_order_relaxed);
}

ProgressReading ProgressMeter::read() const {
  const ClockTime now = platform_.clockTicks();
  ProgressReading reading;
  std::lock_guard<std::mutex> lock(phaseMutex_);
  reading.phase = phase_;
  reading.phaseNumber = phaseNumber_;
  reading.kind = kind_;
  reading.totalEntries = totalEntries_;
  reading.totalFiles = totalFiles_;
  reading.totalBytes = totalBytes_;
  // The clock was read before locking, so a phase may have started since: now 100 and start 105
  // give 0.
  reading.elapsedTicks = now > phaseStart_ ? now - phaseStart_ : 0;
  reading.entries = (counted_ != nullptr ? *counted_ : entries_).load(std::memory_order_relaxed);
  reading.files = files_.load(std::memory_order_relaxed);
  reading.bytes = bytes_.load(std::memory_order_relaxed);
  return reading;
}

void ProgressMeter::dropBytesToDo(std::int64_t bytes) {
  const std::lock_guard<std::mutex> lock(phaseMutex_);
  totalBytes_ -= bytes;
}

}  // namespace tessaleaf
