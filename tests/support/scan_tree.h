// Building small real trees for scan and comparison tests, and reading results back as text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "paths/text.h"
#include "platform/platform.h"
#include "scan/differences.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"

namespace tessaleaf::testing {

// 2019-03-07 14:23:05 UTC in 100-nanosecond units since 1601: one time for every file of a
// test unless it says otherwise, so that equal trees compare equal.
inline constexpr FileTime kTestFileTime{131965045850000000};

// Creates the folder `relative` (and its parents) below `root`.
inline void AddFolder(const std::u16string& root, std::u16string_view relative) {
  NativePlatform().createFolders(JoinPath(root, std::u16string(relative)));
}

// Creates the file `relative` below `root` with `content` and the last-write time `time`.
inline void AddFile(const std::u16string& root, std::u16string_view relative,
                    std::string_view content = "", FileTime time = kTestFileTime) {
  const std::u16string path = JoinPath(root, std::u16string(relative));
  WriteTestFile(path, content);
  NativePlatform().setLastWriteTime(path, time);
}

// "SourceOnly folder \a\b", "Changed file \x.txt (size, time)": one line per difference, in
// list order, the path taken from `snapshot` (either side gives the same path).
inline std::vector<std::string> DescribeDifferences(const std::vector<Difference>& differences,
                                                    const DirectorySnapshot& snapshot) {
  std::vector<std::string> lines;
  for (const Difference& difference : differences) {
    std::string line;
    switch (difference.kind) {
      case DifferenceKind::SourceOnly:
        line = "SourceOnly";
        break;
      case DifferenceKind::DestinationOnly:
        line = "DestinationOnly";
        break;
      case DifferenceKind::Changed:
        line = "Changed";
        break;
    }
    line += difference.isFolder != 0 ? " folder " : " file ";
    line += ToUtf8(snapshot.relativePathOf(difference.name, difference.folder));
    if (difference.kind == DifferenceKind::Changed) {
      line += " (";
      if (difference.changes & SizeChanged) line += "size";
      if (difference.changes == (SizeChanged | TimeChanged)) line += ", ";
      if (difference.changes & TimeChanged) line += "time";
      line += ")";
    }
    lines.push_back(line);
  }
  return lines;
}

// Every entry of the snapshot by relative path, folders with a trailing backslash, sorted.
inline std::vector<std::string> EntriesOf(const DirectorySnapshot& snapshot) {
  std::vector<std::string> lines;
  for (const FolderRecord& record : snapshot.folders) {
    for (const ScannedEntry& file : record.directory.files()) {
      lines.push_back(ToUtf8(snapshot.relativePathOf(file.name, record.id)));
    }
    for (const ScannedEntry& folder : record.directory.folders()) {
      lines.push_back(ToUtf8(snapshot.relativePathOf(folder.name, record.id)) + "\\");
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The real platform, keeping every folder path it is asked to list, in order.
class ListingRecorder : public ForwardingPlatform {
 public:
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    listed.push_back(folder);
    return real().listFolder(folder, onEntry);
  }
  ListingResult listFolderBrief(const std::u16string& folder,
                                const std::function<void(EntryInfo&&)>& onEntry) override {
    listedBriefly.push_back(folder);
    return real().listFolderBrief(folder, onEntry);
  }

  std::vector<std::u16string> listed;
  std::vector<std::u16string> listedBriefly;
};

}  // namespace tessaleaf::testing
