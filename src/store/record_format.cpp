/*
 * Turns the parts of a run record into text and back. Names and reasons become single fields
 * through the two Escape functions, and both Unescape functions go through DecodeField, differing
 * in which plain bytes and escaped units they accept. Line joins fields already in that form, and
 * WithChecksums then seals a block of such lines. Reading goes the other way: CheckedContent
 * verifies and strips the checksum, KindOfLine tells the line from its word and field count, and
 * the caller decodes the fields. No state is kept between calls, but writing and reading share the
 * constant tables here.
 */
#include "store/record_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "paths/text.h"
#include "paths/unicode.h"
#include "platform/content_hash.h"

namespace tessaleaf {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The one escape of a field: "%" and the unit's four hex digits.
void AppendEscape(char16_t unit, std::string& out) {
  // The digits go out from the highest four bits down with leading zeros kept, so a TAB becomes
  // "%0009". DecodeField counts on this fixed width.
  out += '%';
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

bool NeedsEscape(char16_t unit) {
  // "%" has to be escaped too, or a name that really holds "%0041" would be read back as "A".
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == u'%';
}

std::optional<int> HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lower-case digits are read as well, although AppendEscape writes upper-case ones.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// The one decoder of a field: gives `plain` each stretch of bytes between escapes and `unit`
// each escaped unit, in order. False when an escape is not "%" and four hex digits, when a byte
// below 0x20 stands bare (no writer leaves one), or when `plain` or `unit` refuses what it got.
template <typename Plain, typename Unit>
bool DecodeField(std::string_view text, Plain&& plain, Unit&& unit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte from 0x80 up is negative; without the cast it would count as
    // below 0x20 and every non-ASCII name would be refused.
    if (static_cast<unsigned char>(text[i]) < 0x20) return false;
    if (text[i] != '%') continue;
    // The stretch before the "%" is handed over first, which keeps the output in order. It is
    // empty when two escapes touch, so `plain` has to accept an empty view. An escape takes five
    // bytes; with fewer left it is cut short.
    if (!plain(text.substr(start, i - start)) || text.size() - i < 5) return false;
    int value = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
      const std::optional<int> digit = HexValue(text[i + k]);
      if (!digit) return false;
      value = value * 16 + *digit;
    }
    if (!unit(static_cast<char16_t>(value))) return false;
    // The loop's own ++i takes the fifth step. In "a%0009b" the "%" is at 1, so i becomes 5,
    // `start` becomes 6, and the next stretch is "b".
    i += 4;
    start = i + 1;
  }
  return plain(text.substr(start));
}

bool IsUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8SequenceAt(bytes, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string EscapeRecordText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t units = CodePointAt(text, i, code);
    // Zero units means the unit at i forms no code point; UTF-8 has no form for it, so the unit
    // itself is escaped. A surrogate pair never needs an escape, as NeedsEscape covers only low
    // single units.
    if (units == 0 || (units == 1 && NeedsEscape(text[i]))) {
      AppendEscape(text[i], out);
      ++i;
      continue;
    }
    AppendUtf8(code, out);
    i += units;
  }
  return out;
}

std::optional<std::u16string> UnescapeRecordText(std::string_view text) {
  std::u16string out;
  const bool read = DecodeField(
      text,
      [&out](std::string_view plain) {
        // A DEL is escaped like every other control character.
        if (plain.find('\x7F') != std::string_view::npos) return false;
        // Each stretch is converted on its own, so a UTF-8 sequence interrupted by an escape is
        // refused and not joined across it.
        const std::optional<std::u16string> converted = TryFromUtf8(plain);
        if (converted) out += *converted;
        return converted.has_value();
      },
      [&out](char16_t unit) {
        // The unit is appended without a check for pairing, which is how a lone surrogate such as
        // "%D800" comes back unchanged.
        out += unit;
        return true;
      });
  if (!read) return std::nullopt;
  return out;
}

std::string EscapeRecordReason(std::string_view reason) {
  // Decided for the reason as a whole: one bad sequence makes every byte from 0x80 up an escape,
  // valid sequences included. A lone byte 0xE9 becomes "%00E9", while a UTF-8 reason keeps its
  // accented letters.
  const bool utf8 = IsUtf8(reason);
  std::string out;
  for (const char c : reason) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%' || (!utf8 && byte >= 0x80)) {
      AppendEscape(byte, out);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> UnescapeRecordReason(std::string_view text) {
  std::string out;
  const bool read = DecodeField(
      text,
      [&out](std::string_view plain) {
        out += plain;
        return true;
      },
      [&out](char16_t unit) {
        if (unit > 0xFF) return false;  // a reason's escapes are of bytes
        out += static_cast<char>(unit);
        return true;
      });
  if (!read) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> ParseRecordSize(std::string_view text) {
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  // For an unsigned value from_chars takes no sign or leading space, and it reports a number past
  // 64 bits as an error. Comparing `end` refuses trailing bytes, so "12a" gives nothing, while
  // "007" reads as 7.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return size;
}

namespace record_format {
namespace {

constexpr std::size_t kChecksumDigits = 8;

struct LineShape {
  LineKind kind;
  std::string_view word;
  std::size_t fields;  // the word's included
};

// Line takes its words from here and KindOfLine its words and counts. A count leaves out the
// checksum, which is stripped before the fields are counted.
constexpr LineShape kShapes[] = {
    {LineKind::Start, "start", 2},
    {LineKind::Source, "source", 2},
    {LineKind::RulesFile, "rules-file", 2},
    {LineKind::Rule, "rule", 2},
    {LineKind::Mirror, "mirror", 2},
    {LineKind::ScanError, "scan-error", 3},
    {LineKind::Plan, "plan", 4},
    {LineKind::Synced, "synced", 1},
    {LineKind::End, "end", 3},
    {LineKind::Error, "error", 4},
    {LineKind::Hash, "hash", 5},
    {LineKind::Link, "link", 4},
    {LineKind::Totals, "totals", 8},
    {LineKind::Finish, "finish", 3},
};

std::string ChecksumOf(std::string_view content) {
  constexpr char kHex[] = "0123456789abcdef";
  const auto checksum = static_cast<std::uint32_t>(HashOf(content).low);
  std::string text(kChecksumDigits, '0');
  // Filled from the right, four bits at a time, so unused places keep their "0": 0x1A2B gives
  // "00001a2b".
  for (std::size_t i = 0; i < kChecksumDigits; ++i) {
    text[kChecksumDigits - 1 - i] = kHex[(checksum >> (4 * i)) & 0xF];
  }
  return text;
}

// Compares with the word WordOf writes, so each word is spelled in one place. The match is exact
// in case, and a value left out of its array below could be written but not read back.
template <typename Value, std::size_t N>
std::optional<Value> ValueNamed(std::string_view word, const Value (&values)[N]) {
  for (const Value value : values) {
    if (word == WordOf(value)) return value;
  }
  return std::nullopt;
}

constexpr RecordedKind kKinds[] = {RecordedKind::Save, RecordedKind::Delete, RecordedKind::Replace,
                                   RecordedKind::Add};
constexpr RecordedEnd kEnds[] = {RecordedEnd::Done, RecordedEnd::Failed, RecordedEnd::HeldBack,
                                 RecordedEnd::Skipped};
constexpr RecordedStatus kStatuses[] = {RecordedStatus::Completed,
                                        RecordedStatus::CompletedWithFailures,
                                        RecordedStatus::Stopped, RecordedStatus::Interrupted};

// The counts of a "totals" line, in its order.
constexpr std::uint64_t RecordedTotals::*kTotalsFields[] = {
    &RecordedTotals::added,       &RecordedTotals::replaced,    &RecordedTotals::deleted,
    &RecordedTotals::filesCopied, &RecordedTotals::bytesCopied, &RecordedTotals::versionsSaved,
    &RecordedTotals::failures};

}  // namespace

std::string FirstLine() { return std::string(kFirstWord) + "\t" + std::to_string(kVersion) + "\n"; }

// Neither escapes the fields nor checks their number against kShapes: a call with too few or too
// many writes a line that KindOfLine will refuse.
std::string Line(LineKind kind, std::initializer_list<std::string_view> fields) {
  std::string line;
  for (const LineShape& shape : kShapes) {
    if (shape.kind == kind) line = shape.word;
  }
  for (const std::string_view field : fields) {
    line += '\t';
    line += field;
  }
  line += '\n';
  return line;
}

std::optional<LineKind> KindOfLine(std::string_view word, std::size_t fields) {
  for (const LineShape& shape : kShapes) {
    if (shape.word == word && shape.fields == fields) return shape.kind;
  }
  return std::nullopt;
}

// The last enumerator leaves the switch for the return below it, so an enumerator added without a
// case would be written as "ADD". The two overloads below work the same way.
std::string_view WordOf(RecordedKind kind) {
  switch (kind) {
    case RecordedKind::Save:
      return "SAVE";
    case RecordedKind::Delete:
      return "DELETE";
    case RecordedKind::Replace:
      return "REPLACE";
    case RecordedKind::Add:
      break;
  }
  return "ADD";
}

std::string_view WordOf(RecordedEnd end) {
  switch (end) {
    case RecordedEnd::Done:
      return "done";
    case RecordedEnd::Failed:
      return "failed";
    case RecordedEnd::HeldBack:
      return "held";
    case RecordedEnd::Skipped:
      break;
  }
  return "skipped";
}

std::string_view WordOf(RecordedStatus status) {
  switch (status) {
    case RecordedStatus::Completed:
      return "completed";
    case RecordedStatus::CompletedWithFailures:
      return "completed-with-failures";
    case RecordedStatus::Stopped:
      return "stopped";
    case RecordedStatus::Interrupted:
      break;
  }
  return "interrupted";
}

std::optional<RecordedKind> KindNamed(std::string_view word) { return ValueNamed(word, kKinds); }
std::optional<RecordedEnd> EndNamed(std::string_view word) { return ValueNamed(word, kEnds); }
std::optional<RecordedStatus> StatusNamed(std::string_view word) {
  return ValueNamed(word, kStatuses);
}

std::string TotalsLine(const RecordedTotals& totals) {
  std::string line = Line(LineKind::Totals);
  // Line gives "totals" and its LF; the LF comes off so that the counts can follow, and goes back
  // on at the end.
  line.pop_back();
  for (const auto field : kTotalsFields) line += '\t' + std::to_string(totals.*field);
  return line + '\n';
}

std::optional<RecordedTotals> TotalsOfFields(std::span<const std::string_view> fields) {
  constexpr std::size_t kCount = std::size(kTotalsFields);
  if (fields.size() != kCount) return std::nullopt;
  RecordedTotals totals;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::optional<std::uint64_t> count = ParseRecordSize(fields[i]);
    if (!count) return std::nullopt;
    // Position alone decides the member: the first field is `added`, the last `failures`. All are
    // plain numbers, so reordering kTotalsFields would swap counts in existing records without an
    // error.
    totals.*kTotalsFields[i] = *count;
  }
  return totals;
}

std::string WithChecksums(std::string_view lines) {
  std::string out;
  const auto count = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  // Each line grows by a TAB and 8 digits, 9 bytes; the last 10 bytes are for a final line without
  // LF, which gains an LF as well.
  out.reserve(lines.size() + count * (kChecksumDigits + 1) + kChecksumDigits + 2);
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    out += line;
    out += '\t';
    out += ChecksumOf(line);
    out += '\n';
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::string_view> CheckedContent(std::string_view line) {
  if (line.size() < kChecksumDigits + 1) return std::nullopt;
  // The TAB is found by counting back from the end, since the content may hold TABs of its own. In
  // a line of 30 bytes it must be at index 21, leaving 21 bytes of content.
  const std::size_t tab = line.size() - kChecksumDigits - 1;
  if (line[tab] != '\t') return std::nullopt;
  const std::string_view content = line.substr(0, tab);
  if (line.substr(tab + 1) != ChecksumOf(content)) return std::nullopt;
  // A view into the bytes of `line`, valid only as long as they are.
  return content;
}

bool HasLineShape(std::string_view content) {
  const std::string_view word = content.substr(0, content.find('\t'));
  const auto fields =
      static_cast<std::size_t>(std::count(content.begin(), content.end(), '\t')) + 1;
  // Only the word and the field count are tested, not the values, so a match says less than a
  // matching checksum does.
  return KindOfLine(word, fields).has_value();
}

}  // namespace record_format
}  // namespace tessaleaf
