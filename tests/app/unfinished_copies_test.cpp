#include "app/unfinished_copies.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter/filter_set.h"
#include "scan/scanner.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::DescribeDifferences;
using testing::kTestFileTime;
using testing::TempFolder;
using Lines = std::vector<std::string>;

TEST(RecopiesOfChangedFilesTest, OnlyFilesThatLookCopiedAndChangedInTheMirrorAreCopiedAgain) {
  TempFolder temp;
  const std::u16string source = temp.path(u"src");
  const std::u16string mirror = temp.path(u"mirror");
  for (const std::u16string& root : {source, mirror}) {
    AddFile(root, u"cut.txt", "same size");
    AddFile(root, u"untouched.txt", "abc");
    AddFile(root, u"deep\\er\\cut.bin", "x");
    AddFolder(root, u"folder");
  }
  AddFile(source, u"differs.txt", "new content");
  AddFile(mirror, u"differs.txt", "old");
  AddFile(source, u"later.txt", "t", kTestFileTime + 20'000'000);
  AddFile(mirror, u"later.txt", "t");
  AddFile(mirror, u"mirror-only.txt", "m");
  AddFile(mirror, u"new\\in-new-folder.txt", "n");

  auto index = std::make_shared<DirectoryIndex>();
  const DirectorySnapshot sourceSnapshot = ScanDirectory(source, index, BuildFilterSet({}));
  const DirectorySnapshot mirrorSnapshot = ScanDirectory(mirror, index, BuildFilterSet({}));
  // Files that differ, or that the source lacks, are dealt with by the comparison already;
  // a folder is never a file to copy again.
  const std::vector<std::u16string> changed = {
      u"\\cut.txt",       u"\\deep\\er\\cut.bin",      u"\\differs.txt", u"\\later.txt",
      u"\\mirror-only.txt", u"\\new\\in-new-folder.txt", u"\\folder"};
  EXPECT_EQ(DescribeDifferences(RecopiesOfChangedFiles(sourceSnapshot, mirrorSnapshot, changed),
                                sourceSnapshot),
            (Lines{"Changed file \\cut.txt ()", "Changed file \\deep\\er\\cut.bin ()"}));
  EXPECT_EQ(RecopiesOfChangedFiles(sourceSnapshot, mirrorSnapshot, {}).size(), 0u);
}

}  // namespace
}  // namespace tessaleaf
