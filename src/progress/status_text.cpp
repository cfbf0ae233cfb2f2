#include "progress/status_text.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/ticks.h"

namespace tessaleaf {
namespace {

// A rate over less than this says more about the start-up than about the speed.
constexpr std::int64_t kShortestRatedTicks = kTicksPerSecond;

// One part of the line and how readily it is left out when the line is too wide (lower goes
// first).
struct Part {
  std::string text;
  int keep = 0;
};

double Seconds(std::int64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

std::string RateText(double perSecond, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%.0f%s/s", perSecond, unit);
  return text;
}

// One measure of a phase's work (entries, files or bytes): how much is done, out of what.
struct Measure {
  std::int64_t done = 0;
  std::int64_t total = 0;
};

// The seconds left, once the phase has run `seconds`, at the pace of the slowest of `measures`
// (each that has a total): a copy of many small files goes at the pace of its files, one of a
// few big ones at that of its bytes, and whichever is behind tells what remains. A measure
// with nothing done yet cannot tell its pace and is passed over; with none that can, nothing.
// Work left always shows a second at least: "0:00 left" with work remaining reads as a hang.
std::optional<std::int64_t> SecondsLeft(double seconds, std::initializer_list<Measure> measures) {
  double left = 0;
  bool workLeft = false;
  for (const Measure& measure : measures) {
    if (measure.total <= 0 || measure.done <= 0 || measure.done >= measure.total) continue;
    workLeft = true;
    const double done = static_cast<double>(measure.done) / static_cast<double>(measure.total);
    left = std::max(left, seconds * (1 - done) / done);
  }
  if (!workLeft) return std::nullopt;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(left + 0.5));
}

Part TimeLeftPart(std::int64_t seconds) { return {DurationText(seconds) + " left", 2}; }

std::vector<Part> CountingParts(const ProgressReading& reading) {
  std::vector<Part> parts{{std::to_string(reading.entries) + " entries", 3}};
  if (reading.elapsedTicks >= kShortestRatedTicks) {
    parts.push_back({RateText(reading.entries / Seconds(reading.elapsedTicks), ""), 0});
  }
  return parts;
}

std::vector<Part> CopyingParts(const ProgressReading& reading) {
  std::vector<Part> parts{
      {std::to_string(reading.files) + "/" + std::to_string(reading.totalFiles) + " files", 3},
      {ByteCountText(reading.bytes) + "/" + ByteCountText(reading.totalBytes), 1}};
  if (reading.elapsedTicks < kShortestRatedTicks) return parts;
  const double seconds = Seconds(reading.elapsedTicks);
  if (reading.totalBytes > 0) {
    parts.push_back({ByteCountText(static_cast<std::int64_t>(reading.bytes / seconds)) + "/s", 0});
  } else {
    parts.push_back({RateText(reading.files / seconds, " files"), 0});
  }
  if (const auto left = SecondsLeft(seconds, {{reading.files, reading.totalFiles},
                                               {reading.bytes, reading.totalBytes}})) {
    parts.push_back(TimeLeftPart(*left));
  }
  return parts;
}

std::vector<Part> EntriesParts(const ProgressReading& reading) {
  std::vector<Part> parts{
      {std::to_string(reading.entries) + "/" + std::to_string(reading.totalEntries) + " entries",
       3}};
  if (reading.elapsedTicks < kShortestRatedTicks) return parts;
  const double seconds = Seconds(reading.elapsedTicks);
  parts.push_back({RateText(reading.entries / seconds, ""), 0});
  if (const auto left = SecondsLeft(seconds, {{reading.entries, reading.totalEntries}})) {
    parts.push_back(TimeLeftPart(*left));
  }
  return parts;
}

std::string Joined(const std::string& label, const std::vector<Part>& parts) {
  std::string text = label;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += i == 0 ? " : " : ", ";
    text += parts[i].text;
  }
  return text;
}

}  // namespace

std::string ByteCountText(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string DurationText(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string StatusText(const ProgressReading& reading, std::size_t width) {
  if (reading.phase.empty()) return std::string();
  std::vector<Part> parts;
  if (reading.kind == PhaseKind::Counting) parts = CountingParts(reading);
  if (reading.kind == PhaseKind::Copying) parts = CopyingParts(reading);
  if (reading.kind == PhaseKind::Entries) parts = EntriesParts(reading);
  std::string text = Joined(reading.phase, parts);
  while (text.size() > width && !parts.empty()) {
    // Parts keep their order on the line; the least wanted one goes.
    const auto least = std::min_element(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
      return a.keep < b.keep;
    });
    parts.erase(least);
    text = Joined(reading.phase, parts);
  }
  if (text.size() > width) text.resize(width);
  return text;
}

}  // namespace tessaleaf
