#include "scan/directory.h"

#include <algorithm>
#include <cstdint>

#include "paths/platform.h"

namespace tessaleaf {

int CompareNames(const std::u16string& a, const std::u16string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    return static_cast<std::int16_t>(a[i]) < static_cast<std::int16_t>(b[i]) ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Directory::Directory(std::u16string name, std::vector<EntryInfo> entries) : name_(std::move(name)) {
  auto isFolder = [](const EntryInfo& entry) {
    return (entry.attributes & kAttributeDirectory) != 0;
  };
  const auto folderCount = static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), isFolder));
  // Exact sizes: a snapshot holds every entry of the tree, so slack would cost real memory.
  folders_.reserve(folderCount);
  files_.reserve(entries.size() - folderCount);
  for (EntryInfo& entry : entries) {
    (isFolder(entry) ? folders_ : files_).push_back(std::move(entry));
  }
  std::sort(files_.begin(), files_.end(), NameOrder());
  std::sort(folders_.begin(), folders_.end(), NameOrder());
}

}  // namespace tessaleaf
