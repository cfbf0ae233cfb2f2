/*
 * Turns one folder's listing into a single block, files before folders, each part sorted by the
 * same name comparison, so the two spans handed out need only the block and the file count.
 */
#include "scan/directory.h"

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

namespace tessaleaf {

int CompareNames(const std::u16string& a, const std::u16string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    // Units from 0x8000 up turn negative in the cast: 0xFF21 becomes -223 and so orders before
    // 'a', which is 97.
    return static_cast<std::int16_t>(a[i]) < static_cast<std::int16_t>(b[i]) ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Directory::Directory(std::u16string name, std::vector<EntryInfo> entries) : name_(std::move(name)) {
  auto isFile = [](const EntryInfo& entry) {
    return (entry.attributes & kAttributeDirectory) == 0;
  };
  entries_.reserve(entries.size());
  for (EntryInfo& entry : entries) {
    if (isFile(entry)) entries_.push_back(std::move(entry));
  }
  // Must be taken before the folders are appended, as it marks where they start.
  fileCount_ = entries_.size();
  for (EntryInfo& entry : entries) {
    if (!isFile(entry)) entries_.push_back(std::move(entry));
  }
  const auto firstFolder = entries_.begin() + static_cast<std::ptrdiff_t>(fileCount_);
  std::sort(entries_.begin(), firstFolder, NameOrder());
  std::sort(firstFolder, entries_.end(), NameOrder());
}

}  // namespace tessaleaf
