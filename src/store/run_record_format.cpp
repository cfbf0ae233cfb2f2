/*
 * Puts a checksum at the end of each line of a record and, on reading, gives back the content only
 * when the checksum matches. Both directions go through ChecksumOf, so they can't drift apart.
 * HasLineShape is the weaker test for lines without a checksum: it looks at the first word and the
 * number of fields, not at what the fields hold.
 */
#include "store/run_record_format.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/content_hash.h"

namespace tessaleaf::record_format {
namespace {

constexpr std::size_t kChecksumDigits = 8;

std::string ChecksumOf(std::string_view content) {
  constexpr char kHex[] = "0123456789abcdef";
  const auto checksum = static_cast<std::uint32_t>(HashOf(content).low);
  std::string text(kChecksumDigits, '0');
  // Filled from the right, lowest four bits first, so leading zeros stay: 0x1a becomes "0000001a".
  for (std::size_t i = 0; i < kChecksumDigits; ++i) {
    text[kChecksumDigits - 1 - i] = kHex[(checksum >> (4 * i)) & 0xF];
  }
  return text;
}

}  // namespace

std::string WithChecksums(std::string_view lines) {
  std::string out;
  const auto count = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  // Each LF accounts for 9 added bytes; the last 10 are for a final line without LF, which gains a
  // TAB, 8 digits and an LF.
  out.reserve(lines.size() + count * (kChecksumDigits + 1) + kChecksumDigits + 2);
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    out += line;
    out += '\t';
    out += ChecksumOf(line);
    out += '\n';
    // Without this stop, `end + 1` would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::string_view> CheckedContent(std::string_view line) {
  if (line.size() < kChecksumDigits + 1) return std::nullopt;
  // Counted from the end, because the content has TABs of its own. The size check above keeps this
  // from wrapping; a line of exactly 9 bytes has empty content.
  const std::size_t tab = line.size() - kChecksumDigits - 1;
  if (line[tab] != '\t') return std::nullopt;
  const std::string_view content = line.substr(0, tab);
  if (line.substr(tab + 1) != ChecksumOf(content)) return std::nullopt;
  return content;
}

bool HasLineShape(std::string_view content) {
  static constexpr std::pair<std::string_view, std::size_t> kShapes[] = {
      {"start", 2},  {"source", 2},     {"rules-file", 2}, {"rule", 2},
      {"mirror", 2}, {"scan-error", 3}, {"plan", 4},       {"synced", 1},
      {"end", 3},    {"error", 4},      {"hash", 5},       {"finish", 3}};
  const std::string_view word = content.substr(0, content.find('\t'));
  // One more than the TABs: "synced" alone is 1 field, and a "rule" line needs exactly one TAB.
  const auto fields =
      static_cast<std::size_t>(std::count(content.begin(), content.end(), '\t')) + 1;
  return std::any_of(std::begin(kShapes), std::end(kShapes), [&](const auto& shape) {
    return shape.first == word && shape.second == fields;
  });
}

}  // namespace tessaleaf::record_format
