/*
 * Finds a parent folder by cutting path text, with the root as a floor. RootLength recognises the
 * form of the path's start and measures what must stay; ParentPath then looks for the last
 * backslash and cuts there only when it lies past that length.
 */
#include "actions/parent_path.h"

#include <string_view>

namespace tessaleaf {
namespace {

constexpr std::u16string_view kLocalPrefix = u"\\\\?\\";
constexpr std::u16string_view kNetworkPrefix = u"\\\\?\\UNC\\";
constexpr std::u16string_view kNetworkStart = u"\\\\";

bool HasAt(std::u16string_view text, std::size_t at, std::u16string_view part) {
  return text.size() >= at + part.size() && text.substr(at, part.size()) == part;
}

bool IsDriveAt(std::u16string_view text, std::size_t at) {
  if (text.size() < at + 2 || text[at + 1] != u':') return false;
  const char16_t letter = text[at];
  return (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
}

// Past the server and share names that start at `at`.
std::size_t SkipServerAndShare(std::u16string_view text, std::size_t at) {
  for (int names = 0; names < 2 && at < text.size(); ++names) {
    const std::size_t separator = text.find(u'\\', at);
    if (separator == std::u16string_view::npos) return text.size();
    // Stops on the backslash after the share, which RootLength then adds: \\srv\share\a gives 11
    // here and a root of 12.
    at = names == 0 ? separator + 1 : separator;
  }
  return at;
}

// The length of the part of `path` that no parent step may take away.
std::size_t RootLength(std::u16string_view path) {
  std::size_t at = 0;
  // The longest prefix is tested first, since each network prefix also begins with the local one,
  // and both begin with two backslashes.
  if (HasAt(path, 0, kNetworkPrefix)) {
    at = SkipServerAndShare(path, kNetworkPrefix.size());
  } else if (HasAt(path, 0, kLocalPrefix)) {
    at = kLocalPrefix.size();
    if (IsDriveAt(path, at)) at += 2;
  } else if (HasAt(path, 0, kNetworkStart)) {
    at = SkipServerAndShare(path, kNetworkStart.size());
  } else if (IsDriveAt(path, 0)) {
    at = 2;
  }
  if (at < path.size() && path[at] == u'\\') ++at;
  return at;
}

}  // namespace

std::u16string ParentPath(const std::u16string& path) {
  const std::size_t root = RootLength(path);
  const std::size_t last = path.rfind(u'\\');
  if (last == std::u16string::npos || last < root) return path.substr(0, root);
  std::size_t end = last;
  while (end > root && path[end - 1] == u'\\') --end;
  return path.substr(0, end);
}

}  // namespace tessaleaf
