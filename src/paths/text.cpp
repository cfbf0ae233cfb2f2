#include "paths/text.h"

#include <stdexcept>
#include <utility>

#include "paths/unicode.h"

namespace tessaleaf {
namespace {

constexpr std::u16string_view kLocalPrefix = u"\\\\?\\";
constexpr std::u16string_view kNetworkPrefix = u"\\\\?\\UNC\\";
constexpr std::u16string_view kNetworkStart = u"\\\\";

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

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
  const bool doubled =
      !result.empty() && result.back() == u'\\' && !relative.empty() && relative.front() == u'\\';
  if (doubled) result.pop_back();
  result += relative;
  return result;
}

std::optional<std::string> TryToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t units = CodePointAt(text, i, code);
    if (units == 0) return std::nullopt;
    AppendUtf8(code, out);
    i += units;
  }
  return out;
}

std::optional<std::u16string> TryFromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8SequenceAt(text, i, code);
    if (length == 0) return std::nullopt;
    AppendUtf16(code, out);
    i += length;
  }
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  std::optional<std::string> converted = TryToUtf8(text);
  if (!converted) BadConversion();
  return std::move(*converted);
}

std::u16string FromUtf8(std::string_view text) {
  std::optional<std::u16string> converted = TryFromUtf8(text);
  if (!converted) BadConversion();
  return std::move(*converted);
}

std::u16string AsciiToUtf16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace tessaleaf
