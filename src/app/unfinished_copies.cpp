#include "app/unfinished_copies.h"

#include <unordered_set>

namespace tessaleaf {

std::vector<Difference> RecopiesOfChangedFiles(const DirectorySnapshot& source,
                                               const DirectorySnapshot& mirror,
                                               const std::vector<std::u16string>& changedInMirror,
                                               std::int64_t timePrecision) {
  std::vector<Difference> recopies;
  if (changedInMirror.empty()) return recopies;
  const std::unordered_set<std::u16string> changed(changedInMirror.begin(), changedInMirror.end());
  for (const std::int64_t folder : CommonFolders(source, mirror)) {
    const FileComparison comparison =
        CompareFiles(*source.folders.at(folder).directory, *mirror.folders.at(folder).directory);
    for (const auto& [sourceEntry, mirrorEntry] : comparison.pairs) {
      // Files that differ are copied anyway.
      if (sourceEntry->size != mirrorEntry->size ||
          TimesDiffer(sourceEntry->lastWriteTime, mirrorEntry->lastWriteTime, timePrecision)) {
        continue;
      }
      if (changed.contains(mirror.relativePathOf(mirrorEntry->name, folder))) {
        recopies.push_back(Difference{sourceEntry->name, folder, 0, DifferenceKind::Changed, 0});
      }
    }
  }
  return recopies;
}

}  // namespace tessaleaf
