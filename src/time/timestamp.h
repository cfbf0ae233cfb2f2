// The date-time value that names what a run creates in the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaleaf {

// A local date and time of day, to the second, with the offset of that local time from UTC.
// The first six fields hold the local time, that is UTC plus `utcOffsetMinutes`.
//
// A plain value: nothing checks the ranges, and a parsed value keeps whatever its text gave
// (month 13 included). Two timestamps are ordered only by `toUtcTicks`, never field by
// field, so that names written under different offsets compare by the moment they stand for.
struct Timestamp {
  std::int32_t year = 0;
  std::int32_t month = 0;  // 1 = January
  std::int32_t day = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t utcOffsetMinutes = 0;  // local time minus UTC; positive east of Greenwich

  // The current local time and the UTC offset in effect at that moment, both from
  // CurrentPlatform() (clock read once; offset 0 when the time-zone query fails). Never
  // raises.
  static Timestamp now();

  // The local time at `utcTicks` (100-nanosecond units since 1970-01-01 UTC) under
  // `offsetMinutes`, to the second as `now` takes it. Never raises.
  static Timestamp at(std::int64_t utcTicks, std::int32_t offsetMinutes);

  // The text form, e.g. "2019-03-07T142305+0100": year with no fixed width, then month, day,
  // hour, minute, second and the offset's hours and minutes, each zero-padded to two digits
  // (wider values written in full). It holds no colon, so it can name files and folders.
  std::string toString() const;

  // Reads the text form back. Nothing when the text is not one; never raises.
  static std::optional<Timestamp> parse(std::string_view text);

  // The moment this stands for, in 100-nanosecond units since 1970-01-01 00:00:00 UTC. The
  // local fields carry over into larger units (minute 75 is 1 h 15 min, month 13 is January
  // of the next year). A local date and time before 1970-01-01 00:00:00 or after 3000-12-31
  // 23:59:59 counts as one second before 1970 (local), so the all-zero value gives
  // -10,000,000. Defined for every field value; the result lies within +-2 * 10^18, so the
  // difference of two results never overflows.
  std::int64_t toUtcTicks() const;
};

// The date part of the text form ("2019-03-07"; widths free, "19-3-7" is year 19): exactly
// three fields separated by "-". Only year, month and day are set. Nothing when malformed.
std::optional<Timestamp> ParseDate(std::string_view part);

// The time part ("142305"): exactly six characters, two each for hour, minute and second.
// Only those three are set. Nothing when malformed.
std::optional<Timestamp> ParseTime(std::string_view part);

// The offset part ("+0100", "-0530"): exactly five characters, a sign, two for hours, two for
// minutes. Only `utcOffsetMinutes` is set. Nothing when malformed.
std::optional<Timestamp> ParseUtcOffset(std::string_view part);

// Every field in the three parsers above is read as a decimal integer the way the standard
// string-to-integer conversion does: leading white space skipped, an optional sign, digits up
// to the first character that is not one, the rest ignored. No digits, or a value outside
// the 32-bit range, fails.

}  // namespace tessaleaf
