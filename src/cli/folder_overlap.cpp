#include "cli/folder_overlap.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tessaleaf {
namespace {

// The names between separators; empty ones (the `\\` of a prefix, a trailing backslash of
// a drive root) carry no place of their own and are dropped, so C:\ and C: agree. A slash
// separates too: no name holds one on either system (a Linux name's backslash is carried as
// U+F05C), and the Linux platform hands resolved paths back with their native slashes.
std::vector<std::u16string_view> Components(std::u16string_view path) {
  std::vector<std::u16string_view> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

bool StartsWith(const std::vector<std::u16string_view>& path,
                const std::vector<std::u16string_view>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

FolderOverlap FindOverlap(const std::u16string& source, const std::u16string& destination) {
  const std::vector<std::u16string_view> sourceParts = Components(source);
  const std::vector<std::u16string_view> destinationParts = Components(destination);
  if (sourceParts == destinationParts) return FolderOverlap::SameFolder;
  if (StartsWith(destinationParts, sourceParts)) return FolderOverlap::DestinationInsideSource;
  if (StartsWith(sourceParts, destinationParts)) return FolderOverlap::SourceInsideDestination;
  return FolderOverlap::Apart;
}

std::u16string RuleExcludingInnerFolder(const std::u16string& outer, const std::u16string& inner) {
  const std::vector<std::u16string_view> outerParts = Components(outer);
  const std::vector<std::u16string_view> innerParts = Components(inner);
  std::u16string rule;
  for (std::size_t i = outerParts.size(); i < innerParts.size(); ++i) {
    rule += u'\\';
    rule += innerParts[i];
  }
  return rule + u'\\';
}

}  // namespace tessaleaf
