#include "filter/rules.h"

#include <cstdint>
#include <optional>
#include <regex>
#include <string_view>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// std::regex has no traits for char16_t, so the split runs over wchar_t. Each UTF-16 unit is
// carried over as one wchar_t and back unchanged, which holds whether wchar_t has 16 bits
// (Windows) or 32 (Linux): only the backslash unit is ever looked at.
std::wstring WidenUnits(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

std::u16string NarrowUnits(std::wstring::const_iterator first, std::wstring::const_iterator last) {
  std::u16string units;
  units.reserve(static_cast<std::size_t>(last - first));
  for (; first != last; ++first) units.push_back(static_cast<char16_t>(*first));
  return units;
}

std::string Quoted(const std::u16string& path) { return "\"" + ToConsolePath(path) + "\""; }

std::string LineOf(const std::u16string& path, std::size_t index) {
  return "exclusion rules file " + Quoted(path) + " line " + std::to_string(index + 1);
}

std::vector<std::u16string> SplitLines(const std::u16string& path, std::string_view bytes) {
  std::vector<std::u16string> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // Text-mode reading on Windows turns CR LF into LF; the same file must read the same here.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    try {
      lines.push_back(FromUtf8(line));
    } catch (const std::range_error&) {
      throw RulesFileError(LineOf(path, lines.size()) + " is not UTF-8 text");
    }
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::vector<std::u16string> ReadRules(const std::u16string& path) {
  Platform& platform = CurrentPlatform();
  const std::optional<std::uint32_t> attributes = platform.attributesOf(path);
  if (!attributes) throw RulesFileError("missing exclusion rules file " + Quoted(path));
  if (*attributes & kAttributeDirectory) {
    throw RulesFileError("exclusion rules file is a directory " + Quoted(path));
  }
  std::string bytes;
  try {
    bytes = platform.readFile(path);
  } catch (const FileSystemError& error) {
    throw RulesFileError("cannot read exclusion rules file " + Quoted(path) + " : " +
                         error.reason());
  }
  std::string_view text = bytes;
  // Editors on Windows like to start UTF-8 files with a byte-order mark; it is not part of the
  // first rule.
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  return SplitLines(path, text);
}

std::vector<std::string> RuleWarnings(const std::u16string& path,
                                      const std::vector<std::u16string>& lines) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::u16string_view line = lines[i];
    if (line.empty()) continue;
    std::string problem;
    if (line.find_first_not_of(u'\\') == std::u16string_view::npos) {
      problem = "a rule of backslashes only excludes nothing";
    } else if (line.find(u'/') != std::u16string_view::npos) {
      problem = "\"/\" is part of a name, only \"\\\" separates names";
    } else if (line.find_first_of(u"*?") != std::u16string_view::npos) {
      problem = "wildcards are not supported, \"*\" and \"?\" match only themselves";
    } else {
      if (line.back() == u'\\') line.remove_suffix(1);
      if (line.front() == u'\\') line.remove_prefix(1);
      if (line.front() == u' ' || line.front() == u'\t') {
        problem = "the blanks at the start are part of the name";
      } else if (line.back() == u' ' || line.back() == u'\t') {
        problem = "the blanks at the end are part of the name";
      }
    }
    if (!problem.empty()) warnings.push_back("Warning : " + LineOf(path, i) + " : " + problem);
  }
  return warnings;
}

bool IsRuleLine(const std::u16string& line) { return !line.empty() && line != u"\\"; }

ParsedRule ParseRule(const std::u16string& line) {
  ParsedRule rule;
  if (!IsRuleLine(line)) return rule;
  std::size_t begin = 0;
  std::size_t end = line.size();
  rule.folderOnly = line.back() == u'\\';
  if (rule.folderOnly) --end;
  rule.anchored = line.front() == u'\\';
  if (rule.anchored) ++begin;
  // A line of two backslashes leaves begin == end: an empty path text, so an empty name.
  std::vector<std::u16string> pieces = SplitRulePath(line.substr(begin, end - begin));
  rule.name = std::move(pieces.back());
  pieces.pop_back();
  rule.parents = std::move(pieces);
  return rule;
}

std::vector<std::u16string> SplitRulePath(const std::u16string& text) {
  static const std::wregex separator(L"\\\\", std::regex::ECMAScript);
  const std::wstring wide = WidenUnits(text);
  std::vector<std::u16string> pieces;
  for (std::wsregex_token_iterator piece(wide.begin(), wide.end(), separator, -1), end;
       piece != end; ++piece) {
    pieces.push_back(NarrowUnits(piece->first, piece->second));
  }
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

}  // namespace tessaleaf
