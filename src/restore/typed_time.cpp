#include "restore/typed_time.h"

#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/ticks.h"
#include "time/calendar.h"

namespace tessaleaf {
namespace {

std::optional<std::string> Ascii(const std::u16string& text) {
  std::string narrow;
  for (const char16_t unit : text) {
    if (unit > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(unit));
  }
  return narrow;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A pasted name often brings a blank or a line end along.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` starts with `word`, in any letter case.
bool StartsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[i]) != word[i]) return false;
  }
  return true;
}

// Exactly `count` decimal digits at `at`; nothing otherwise.
std::optional<std::int32_t> Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  std::int32_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A zone written after a time: "Z", "+01:00", "+0100", "-05:30". Nothing when malformed.
std::optional<std::int32_t> ZoneMinutes(std::string_view zone) {
  if (zone == "Z" || zone == "z") return 0;
  if (zone.size() != 5 && zone.size() != 6) return std::nullopt;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  const auto hours = Digits(zone, 1, 2);
  if (zone.size() == 6 && zone[3] != ':') return std::nullopt;
  const auto minutes = Digits(zone, zone.size() - 2, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return (zone[0] == '-' ? -1 : 1) * (*hours * 60 + *minutes);
}

// The UTC offset in effect at a local time, as the time zone gives it for that moment.
std::int32_t LocalOffsetAt(Timestamp local) {
  local.utcOffsetMinutes = 0;
  const std::int64_t asIfUtc = local.toUtcTicks() / kTicksPerSecond;
  Platform& platform = CurrentPlatform();
  std::int32_t offset = platform.utcOffsetMinutesAt(asIfUtc);
  // Once more from the moment the first guess gives, for a local time near a change.
  offset = platform.utcOffsetMinutesAt(asIfUtc - std::int64_t{offset} * 60);
  return offset;
}

// The text read so far, and what it said.
struct Reading {
  std::string_view text;
  std::size_t at = 0;
  bool done() const { return at == text.size(); }
  char next() const { return done() ? '\0' : text[at]; }
  void skipBlanks() {
    while (!done() && IsBlank(text[at])) ++at;
  }
};

struct Date {
  std::int32_t year = 0, month = 0, day = 0;
};

// A day word: how many days before today it names.
std::optional<int> DayWord(Reading& reading) {
  const std::string_view rest = reading.text.substr(reading.at);
  for (const auto& [word, daysBack] :
       {std::pair{std::string_view("today"), 0}, std::pair{std::string_view("yesterday"), 1}}) {
    if (StartsWithWord(rest, word)) {
      reading.at += word.size();
      return daysBack;
    }
  }
  return std::nullopt;
}

std::optional<Date> DateOf(Reading& reading) {
  const std::string_view text = reading.text;
  const std::size_t at = reading.at;
  const auto year = Digits(text, at, 4);
  const auto month = Digits(text, at + 5, 2);
  const auto day = Digits(text, at + 8, 2);
  if (!year || !month || !day || text[at + 4] != '-' || text[at + 7] != '-') return std::nullopt;
  reading.at += 10;
  return Date{*year, *month, *day};
}

struct TimeOfDay {
  std::int32_t hour = 0, minute = 0, second = 0;
  bool seconds = false;  // the second was typed: the clock names one second, else a minute
};

// "23:38", "9:38", "23:38:29"; after a date's "T" also as a run's name writes it, "233829".
enum class Packed { Allowed, NotAllowed };

std::optional<TimeOfDay> TimeOfDayOf(Reading& reading, Packed packed = Packed::NotAllowed) {
  const std::string_view text = reading.text;
  std::size_t at = reading.at;
  TimeOfDay clock;
  if (const auto digits = Digits(text, at, 6); digits && packed == Packed::Allowed) {
    reading.at += 6;
    return TimeOfDay{*digits / 10000, *digits / 100 % 100, *digits % 100, true};
  }
  const std::size_t hourDigits = at + 1 < text.size() && text[at + 1] == ':' ? 1 : 2;
  const auto hour = Digits(text, at, hourDigits);
  at += hourDigits;
  if (!hour || at >= text.size() || text[at] != ':') return std::nullopt;
  const auto minute = Digits(text, at + 1, 2);
  if (!minute) return std::nullopt;
  at += 3;
  clock.hour = *hour;
  clock.minute = *minute;
  if (at < text.size() && text[at] == ':') {
    const auto second = Digits(text, at + 1, 2);
    if (!second) return std::nullopt;
    clock.second = *second;
    clock.seconds = true;
    at += 3;
  }
  reading.at = at;
  return clock;
}

// The date `daysBack` days before today, where the offset from UTC is `zone` (the local one
// when none is given).
Date Today(int daysBack, std::optional<std::int32_t> zone) {
  Platform& platform = CurrentPlatform();
  const std::int64_t now = platform.clockTicks().ticks;
  const std::int32_t offset = zone ? *zone : platform.utcOffsetMinutesAt(now / kTicksPerSecond);
  const Timestamp today = Timestamp::at(now, offset);
  const CivilTime day =
      CivilFromSeconds(DaysFromCivil(today.year, today.month, today.day - daysBack) * 86400);
  return Date{static_cast<std::int32_t>(day.year), static_cast<std::int32_t>(day.month),
              static_cast<std::int32_t>(day.day)};
}

bool InRange(const Date& date, const TimeOfDay& clock) {
  return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31 &&
         clock.hour <= 23 && clock.minute <= 59 && clock.second <= 59;
}

// The moment of `date` at `clock`, under `zone` or else the offset in force there then.
Timestamp MomentOf(const Date& date, const TimeOfDay& clock, std::optional<std::int32_t> zone) {
  Timestamp time{date.year, date.month, date.day, clock.hour, clock.minute, clock.second, 0};
  time.utcOffsetMinutes = zone ? *zone : LocalOffsetAt(time);
  return time;
}

// The store's own form, with its offset or with Z for UTC.
std::optional<Timestamp> StoredName(std::string_view text) {
  if (auto stored = Timestamp::parse(text)) return stored;
  if (text.size() == 18 && (text.back() == 'Z' || text.back() == 'z')) {
    return Timestamp::parse(std::string(text.substr(0, 17)) + "+0000");
  }
  return std::nullopt;
}

}  // namespace

std::optional<TypedTime> ParseTypedTime(const std::u16string& typed) {
  const std::optional<std::string> ascii = Ascii(typed);
  if (!ascii) return std::nullopt;
  Reading reading{Trimmed(*ascii)};
  if (reading.text.size() == 6 && StartsWithWord(reading.text, "latest")) {
    return TypedTime{{}, {}, true};
  }
  if (const auto stored = StoredName(reading.text)) return TypedTime{*stored, *stored};

  const std::optional<int> daysBack = DayWord(reading);
  std::optional<Date> date = daysBack ? std::nullopt : DateOf(reading);
  std::optional<TimeOfDay> clock;
  if (daysBack || date) {
    const char separator = reading.next();
    if (separator == 'T' || separator == 't') {
      ++reading.at;
      clock = TimeOfDayOf(reading, date ? Packed::Allowed : Packed::NotAllowed);
      if (!clock) return std::nullopt;
    } else if (IsBlank(separator)) {
      reading.skipBlanks();
      clock = TimeOfDayOf(reading);
    }
  } else {
    clock = TimeOfDayOf(reading);
    if (!clock) return std::nullopt;
  }
  reading.skipBlanks();
  std::optional<std::int32_t> zone;
  if (!reading.done()) {
    zone = ZoneMinutes(reading.text.substr(reading.at));
    if (!zone) return std::nullopt;
  }
  if (!date) date = Today(daysBack.value_or(0), zone);
  const TimeOfDay first = clock.value_or(TimeOfDay{});
  if (!InRange(*date, first)) return std::nullopt;
  const Timestamp start = MomentOf(*date, first, zone);
  if (clock && clock->seconds) return TypedTime{start, start};
  const TimeOfDay last =
      clock ? TimeOfDay{clock->hour, clock->minute, 59, true} : TimeOfDay{23, 59, 59, true};
  return TypedTime{start, MomentOf(*date, last, zone)};
}

}  // namespace tessaleaf
