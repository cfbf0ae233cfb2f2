// Times as the program holds them: counts of 100-nanosecond ticks from one of two epochs, each
// its own type, so that a file's time and a clock reading are never taken one for the other.
//
// FileTime is what listings give and setLastWriteTime takes (ticks since 1601, Windows'
// FILETIME); ClockTime is what the clock gives (ticks since 1970, as Unix counts). Each is one
// 64-bit count and nothing more: comparing or subtracting two costs what it costs on the count.
// A moment minus a moment is a number of ticks; a moment plus ticks is a moment of the same kind.
// Only ClockTimeOf and FileTimeOf cross from one epoch to the other.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

namespace tessaleaf {

// The one tick of every time the program holds, and the units it is counted in.
inline constexpr std::int64_t kTicksPerMillisecond = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 1'000 * kTicksPerMillisecond;
inline constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
inline constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;

// From 1601-01-01 00:00:00 UTC to 1970-01-01 00:00:00 UTC.
inline constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
inline constexpr std::int64_t kTicksFrom1601To1970 = kSecondsFrom1601To1970 * kTicksPerSecond;

// A moment in ticks since the epoch `Epoch` names. A plain aggregate: `FileTime{ticks}`.
template <typename Epoch>
struct TicksSince {
  std::int64_t ticks = 0;

  friend constexpr auto operator<=>(TicksSince, TicksSince) = default;
  // The ticks from `earlier` to `later` (negative when `later` is before).
  friend constexpr std::int64_t operator-(TicksSince later, TicksSince earlier) {
    return later.ticks - earlier.ticks;
  }
  friend constexpr TicksSince operator+(TicksSince time, std::int64_t ticks) {
    return TicksSince{time.ticks + ticks};
  }
  friend constexpr TicksSince operator-(TicksSince time, std::int64_t ticks) {
    return TicksSince{time.ticks - ticks};
  }
  constexpr TicksSince& operator+=(std::int64_t ticks) {
    this->ticks += ticks;
    return *this;
  }
  constexpr TicksSince& operator-=(std::int64_t ticks) {
    this->ticks -= ticks;
    return *this;
  }
};

// The count alone, as a test's message shows it.
template <typename Epoch>
std::ostream& operator<<(std::ostream& out, TicksSince<Epoch> time) {
  return out << time.ticks;
}

struct Since1601;  // 1601-01-01 00:00:00 UTC
struct Since1970;  // 1970-01-01 00:00:00 UTC

// A file's last-write time: ticks since 1601-01-01 UTC, as listings report it.
using FileTime = TicksSince<Since1601>;
// A reading of the system clock: ticks since 1970-01-01 UTC.
using ClockTime = TicksSince<Since1970>;

constexpr ClockTime ClockTimeOf(FileTime time) {
  return ClockTime{time.ticks - kTicksFrom1601To1970};
}
constexpr FileTime FileTimeOf(ClockTime time) {
  return FileTime{time.ticks + kTicksFrom1601To1970};
}

}  // namespace tessaleaf
