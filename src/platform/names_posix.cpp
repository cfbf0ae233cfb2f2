// Paths and names between the program's UTF-16 form and native byte strings, without
// losing a byte; the command line through the same mapping.
#include "platform/posix_internal.h"

#include "paths/unicode.h"
#include "platform/console_text.h"

namespace tessaleaf {
namespace detail {

// Native bytes to the program's UTF-16, appended to `out`. Nothing is lost: bytes that are not
// UTF-8 become U+DC80 + byte, and a native `\` becomes U+F05C. A name that really holds U+F05C
// keeps it as three escaped bytes, so that it does not come back as a backslash.
void AppendFromNative(std::string_view bytes, std::u16string& out) {
  out.reserve(out.size() + bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(lead == '\\' ? kBackslashInName : static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = Utf8SequenceAt(bytes, i, code);
    if (length == 0 || code == kBackslashInName) {
      out.push_back(static_cast<char16_t>(kFirstEscapedByte + (lead - 0x80)));
      ++i;
      continue;
    }
    AppendUtf16(code, out);
    i += length;
  }
}

std::u16string FromNative(std::string_view bytes) {
  std::u16string out;
  AppendFromNative(bytes, out);
  return out;
}

// The program's UTF-16 to native bytes, the exact inverse of AppendFromNative for everything
// it produces. Returns false when the text holds a NUL, which no native path can carry.
bool AppendNative(std::u16string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == 0) return false;
    if (unit == u'\\') {
      out.push_back('/');
    } else if (unit == kBackslashInName) {
      out.push_back('\\');
    } else if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
      ++i;
    } else if (unit >= kFirstEscapedByte && unit <= kFirstEscapedByte + 0x7F) {
      out.push_back(static_cast<char>(0x80 + (unit - kFirstEscapedByte)));
    } else {
      // Any other lone surrogate never comes from a native name; it is written as its
      // three-byte form rather than refused.
      AppendUtf8(unit, out);
    }
  }
  return true;
}

NativePath Native(const char* operation, const std::u16string& path) {
  NativePath native(path);
  if (!native.valid) throw SystemError(operation, path, EINVAL);
  return native;
}

AtPath Reach(const char* operation, const std::u16string& path, const NativePath& native) {
  AtPath at(native.text);
  if (!at.ok()) throw SystemError(operation, path, errno);
  return at;
}

}  // namespace detail

// The native path's text before its conversion to bytes: the mapping of NativePath.
std::u16string DisplayFormOf(const std::u16string& path) {
  std::u16string_view rest = path;
  std::u16string shown;
  if (rest.starts_with(detail::kNetworkPrefix)) {
    shown = u"//";
    rest.remove_prefix(detail::kNetworkPrefix.size());
  } else if (rest.starts_with(detail::kLocalPrefix)) {
    rest.remove_prefix(detail::kLocalPrefix.size());
  }
  shown.reserve(shown.size() + rest.size());
  for (const char16_t unit : rest) {
    shown.push_back(unit == u'\\' ? u'/' : unit == detail::kBackslashInName ? u'\\' : unit);
  }
  return shown;
}

// Every UTF-16 text has a native form: lone surrogates stand for bytes that are not UTF-8.
bool IsNativeText(std::u16string_view) { return true; }

std::vector<std::u16string> ArgumentsFromNative(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(detail::FromNative(argv[i]));
  return arguments;
}

}  // namespace tessaleaf
