/*
 * Rewrites path strings and converts between UTF-8 and UTF-16, working on its arguments alone,
 * with no shared state. NormalizePath hands over to AddLongPathPrefix, which uses IsUncPath to
 * choose between the local and the network prefix. ToUtf8 and FromUtf8 do the checking and leave
 * the encoding of a code point to AppendUtf8 and AppendUtf16, so a surrogate or a value above
 * U+10FFFF has to be refused before that call.
 */
#include "paths/text.h"

#include <stdexcept>

#include "paths/unicode.h"

namespace tessaleaf {
namespace {

constexpr std::u16string_view kLocalPrefix = u"\\\\?\\";
constexpr std::u16string_view kNetworkPrefix = u"\\\\?\\UNC\\";
constexpr std::u16string_view kNetworkStart = u"\\\\";

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string NormalizePath(const std::u16string& path) {
  // Comes first because back() below has no defined result on an empty string.
  if (path.empty()) throw std::out_of_range("invalid string position");
  std::u16string result = path;
  if (result.back() == u':') result.push_back(u'\\');
  return AddLongPathPrefix(result);
}

std::u16string AddLongPathPrefix(const std::u16string& path) {
  // Also catches `\\?\UNC\`, which begins the same way, so a second call changes nothing.
  // IsUncPath is thus true below only for the plain `\\server` form, whose two backslashes are cut
  // off.
  if (StartsWith(path, kLocalPrefix)) return path;
  if (IsUncPath(path)) return std::u16string(kNetworkPrefix) + path.substr(kNetworkStart.size());
  return std::u16string(kLocalPrefix) + path;
}

bool IsUncPath(const std::u16string& path) {
  // Has to be asked before the last line, which turns down whatever begins with `\\?\`, this
  // prefix included.
  if (StartsWith(path, kNetworkPrefix)) return true;
  if (!StartsWith(path, kNetworkStart)) return false;
  return !StartsWith(path, kLocalPrefix);
}

std::u16string JoinPath(const std::u16string& parent, const std::u16string& child) {
  std::u16string result;
  result.reserve(parent.size() + 1 + child.size());
  result = parent;
  // An empty parent gets the backslash too: nothing and `a` give `\a`.
  if (result.empty() || result.back() != u'\\') result.push_back(u'\\');
  result += child;
  return result;
}

std::u16string AppendRelativePath(const std::u16string& root, const std::u16string& relative) {
  std::u16string result;
  result.reserve(root.size() + relative.size());
  result = root;
  const bool doubled = !result.empty() && result.back() == u'\\' && !relative.empty() &&
                       relative.front() == u'\\';
  if (doubled) result.pop_back();
  result += relative;
  return result;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (IsHighSurrogate(text[i])) {
      if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) BadConversion();
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsLowSurrogate(text[i])) {
      BadConversion();
    }
    AppendUtf8(code, out);
  }
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int length;
    char32_t code;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      BadConversion();
    }
    if (i + length > text.size()) BadConversion();
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) BadConversion();
      code = (code << 6) | (next & 0x3F);
    }
    // The bytes C0 AF decode to 0x2F, below the minimum 0x80 for two bytes, and are refused as
    // overlong.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) BadConversion();
    AppendUtf16(code, out);
    i += length;
  }
  return out;
}

std::u16string AsciiToUtf16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace tessaleaf
