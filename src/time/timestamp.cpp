/*
 * Turns clock ticks into local calendar fields, the fields into text, and the text back into a
 * moment that can be compared. Going out, a UTC tick count is shifted by the offset, cut to whole
 * seconds and split by the calendar functions. Coming back, `parse` cuts the text at the "T" and
 * the offset sign, lets three part parsers each fill their own fields, and merges the results.
 * Ranges stay unchecked there; the bound on dates is applied only when a value is turned into
 * ticks.
 */
#include "time/timestamp.h"

#include <charconv>
#include <vector>

#include "platform/platform.h"
#include "platform/ticks.h"
#include "time/calendar.h"

namespace tessaleaf {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int32_t> ToInt32(std::string_view field) {
  std::size_t start = 0;
  while (start < field.size() && IsSpace(field[start])) ++start;
  // std::from_chars takes a '-' but no '+'; a '+' must be followed by a digit, so "+-1" fails
  // as it does in the standard conversion.
  if (start < field.size() && field[start] == '+') {
    ++start;
    if (start == field.size() || !IsDigit(field[start])) return std::nullopt;
  }
  std::int32_t value = 0;
  const char* first = field.data() + start;
  // An empty or all-space field leaves from_chars an empty range, which it reports as an error.
  // `end` is not looked at, so "07x" reads as 7.
  const auto [end, error] = std::from_chars(first, field.data() + field.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

// Empty fields are kept, so n separators give n + 1 fields: "2019--7" gives three, and the empty
// middle one then fails in ToInt32. The views point into the storage behind `text`.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Two digits at least: printf's "%02d", so a negative or wide value is written in full.
void AppendTwoDigits(std::string& text, std::int64_t value) {
  if (value >= 0 && value < 10) text.push_back('0');
  text += std::to_string(value);
}

// (clock + offset) / 10^7 truncated toward zero, as one division of the sum would give,
// computed without forming the sum, which could overflow for extreme clock values.
std::int64_t LocalSeconds(std::int64_t clockTicks, std::int32_t offsetMinutes) {
  std::int64_t seconds = clockTicks / kTicksPerSecond + std::int64_t{offsetMinutes} * 60;
  const std::int64_t remainder = clockTicks % kTicksPerSecond;
  // Example: -5,000,000 ticks with offset 60 give 0 + 3600 and a negative remainder, so 3599, the
  // truncation of 3599.5.
  if (seconds > 0 && remainder < 0) --seconds;
  if (seconds < 0 && remainder > 0) ++seconds;
  return seconds;
}

std::int64_t FloorSeconds(std::int64_t ticks) {
  std::int64_t seconds = ticks / kTicksPerSecond;
  // Rounds down where division rounds toward zero: tick -1 belongs to second -1, not 0.
  if (ticks % kTicksPerSecond < 0) --seconds;
  return seconds;
}

}  // namespace

Timestamp Timestamp::now() {
  Platform& platform = CurrentPlatform();
  const std::int64_t ticks = platform.clockTicks().ticks;
  // The offset is asked for the moment just read, so the two agree even around a daylight-saving
  // change.
  return at(ticks, platform.utcOffsetMinutesAt(FloorSeconds(ticks)));
}

Timestamp Timestamp::at(std::int64_t utcTicks, std::int32_t offset) {
  const CivilTime local = CivilFromSeconds(LocalSeconds(utcTicks, offset));
  // A 64-bit clock spans less than 30,000 years, so every field fits in 32 bits.
  Timestamp stamp;
  stamp.year = static_cast<std::int32_t>(local.year);
  stamp.month = static_cast<std::int32_t>(local.month);
  stamp.day = static_cast<std::int32_t>(local.day);
  stamp.hour = static_cast<std::int32_t>(local.hour);
  stamp.minute = static_cast<std::int32_t>(local.minute);
  stamp.second = static_cast<std::int32_t>(local.second);
  stamp.utcOffsetMinutes = offset;
  return stamp;
}

std::string Timestamp::toString() const {
  std::string text = std::to_string(year);
  text.push_back('-');
  AppendTwoDigits(text, month);
  text.push_back('-');
  AppendTwoDigits(text, day);
  text.push_back('T');
  AppendTwoDigits(text, hour);
  AppendTwoDigits(text, minute);
  AppendTwoDigits(text, second);
  text.push_back(utcOffsetMinutes < 0 ? '-' : '+');
  // 64 bits: the magnitude of the smallest 32-bit offset does not fit in 32.
  const std::int64_t magnitude =
      utcOffsetMinutes < 0 ? -std::int64_t{utcOffsetMinutes} : utcOffsetMinutes;
  // Split only after the sign is taken off, as / and % would both keep it: -330 has magnitude 330,
  // which gives 5 and 30 and ends as "-0530".
  AppendTwoDigits(text, magnitude / 60);
  AppendTwoDigits(text, magnitude % 60);
  return text;
}

std::optional<Timestamp> Timestamp::parse(std::string_view text) {
  const std::size_t timeStart = text.find('T');
  if (timeStart == std::string_view::npos) return std::nullopt;
  // The date's own "-" lie before the "T"; the first "-" after it can only be the offset sign.
  std::size_t signAt = text.find('-', timeStart + 1);
  if (signAt == std::string_view::npos) signAt = text.find('+', timeStart + 1);
  if (signAt == std::string_view::npos) return std::nullopt;

  const auto date = ParseDate(text.substr(0, timeStart));
  if (!date) return std::nullopt;
  // In "2019-03-07T142305+0100" the "T" is at 10 and the sign at 17, which leaves 17 - 10 - 1 = 6
  // characters of time.
  const auto time = ParseTime(text.substr(timeStart + 1, signAt - timeStart - 1));
  if (!time) return std::nullopt;
  const auto offset = ParseUtcOffset(text.substr(signAt));
  if (!offset) return std::nullopt;

  Timestamp stamp = *date;
  stamp.hour = time->hour;
  stamp.minute = time->minute;
  stamp.second = time->second;
  stamp.utcOffsetMinutes = offset->utcOffsetMinutes;
  return stamp;
}

std::int64_t Timestamp::toUtcTicks() const {
  const std::int64_t seconds =
      BoundedSecondsFromCivil(CivilTime{year, month, day, hour, minute, second});
  // The bound was applied to the local time, before the offset comes off, so an accepted time can
  // still give a negative result: 1970-01-01 00:00:00 at +0100 gives -36,000,000,000.
  return seconds * kTicksPerSecond - std::int64_t{utcOffsetMinutes} * kTicksPerMinute;
}

std::optional<Timestamp> ParseDate(std::string_view part) {
  const std::vector<std::string_view> fields = Split(part, '-');
  if (fields.size() != 3) return std::nullopt;
  const auto year = ToInt32(fields[0]);
  const auto month = ToInt32(fields[1]);
  const auto day = ToInt32(fields[2]);
  if (!year || !month || !day) return std::nullopt;
  Timestamp stamp;
  stamp.year = *year;
  stamp.month = *month;
  stamp.day = *day;
  return stamp;
}

std::optional<Timestamp> ParseTime(std::string_view part) {
  if (part.size() != 6) return std::nullopt;
  const auto hour = ToInt32(part.substr(0, 2));
  const auto minute = ToInt32(part.substr(2, 2));
  const auto second = ToInt32(part.substr(4, 2));
  if (!hour || !minute || !second) return std::nullopt;
  Timestamp stamp;
  stamp.hour = *hour;
  stamp.minute = *minute;
  stamp.second = *second;
  return stamp;
}

std::optional<Timestamp> ParseUtcOffset(std::string_view part) {
  if (part.size() != 5 || (part[0] != '+' && part[0] != '-')) return std::nullopt;
  const auto hours = ToInt32(part.substr(1, 2));
  const auto minutes = ToInt32(part.substr(3, 2));
  if (!hours || !minutes) return std::nullopt;
  // Two characters hold at most 99, so this stays within 99 * 60 + 99 = 6039 and cannot overflow.
  // The sign covers hours and minutes alike: "-0530" is -330.
  const std::int32_t magnitude = *hours * 60 + *minutes;
  Timestamp stamp;
  stamp.utcOffsetMinutes = part[0] == '-' ? -magnitude : magnitude;
  return stamp;
}

}  // namespace tessaleaf
