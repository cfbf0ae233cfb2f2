/*
 * Checks which files of a source tree are recognised as renamed or moved files of its mirror. Each
 * case writes two small trees to a temporary folder; Renamed scans the source and then the mirror,
 * takes their differences and turns the matches into sorted text lines. A file is matched by name,
 * size and time, or, if it is large and its time has a fraction of a second, by size and time
 * under another name. Whenever more than one pairing is possible, no match is expected.
 */
#include "scan/renamed_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "filter/filter_set.h"
#include "scan/differences.h"
#include "scan/scanner.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::kTestFileTime;
using testing::TempFolder;
using Lines = std::vector<std::string>;

constexpr FileTime kFractionTime{kTestFileTime.ticks + 1234567};  // .1234567 s past a second
// Exactly the least size at which a file may be matched under another name; dropping one character
// gives a file just below the limit.
const std::string kMebibyte(kLeastRenamedFileSize, 'm');

struct Trees {
  std::u16string source;
  std::u16string mirror;
};

// "\new <- \old" for each renamed file, sorted.
Lines Renamed(const Trees& trees, const VolumeTraits& compared = {}) {
  // Both scans share one index, so a folder with the same relative path has the same id in both
  // snapshots.
  auto index = std::make_shared<DirectoryIndex>();
  // The source has to be scanned first, because its snapshot is handed to the mirror's scan.
  const DirectorySnapshot source = ScanDirectory(trees.source, index, BuildFilterSet({}));
  // As a run scans it: a folder only the mirror holds is listed briefly.
  const DirectorySnapshot mirror =
      ScanDirectory(trees.mirror, index, BuildFilterSet({}), nullptr, &source);
  const std::vector<Difference> differences =
      FindDifferences(source, mirror, compared.timePrecision, compared.timeBase);
  Lines lines;
  // byNewPath is a data member, so the loop keeps the temporary result alive until it ends. If it
  // became a function returning a reference, the result would be destroyed before the first pass.
  for (const auto& [newPath, file] :
       FindRenamedFiles(differences, source, mirror, compared).byNewPath) {
    // The new path starts with a backslash for the root, which is cut off before it is joined to
    // the source folder to read the real size.
    lines.push_back(ToUtf8(newPath) + " <- " + ToUtf8(file.oldPath));
    // Read even where the mirror's scan listed the old folder without sizes.
    EXPECT_EQ(file.size, testing::ReadTestFile(JoinPath(trees.source, newPath.substr(1))).size())
        << ToUtf8(newPath);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Each case builds both trees; what the source holds is what the user's files became.
TEST(FindRenamedFilesTest, FilesMovedOrRenamedAreFoundAndEveryDoubtIsACopy) {
  // An empty list of lines means that no file may be reported as renamed.
  const struct {
    const char* name;
    std::function<void(const Trees&)> build;
    Lines renamed;
  } cases[] = {
      {"a folder renamed",
       [](const Trees& t) {
         // No line is expected for the folder itself: the rename shows as one match per file,
         // including the one in the subfolder.
         AddFile(t.mirror, u"photos\\a.jpg", "aaa");
         AddFile(t.mirror, u"photos\\2025\\b.jpg", "bb");
         AddFile(t.source, u"pictures\\a.jpg", "aaa");
         AddFile(t.source, u"pictures\\2025\\b.jpg", "bb");
       },
       {"\\pictures\\2025\\b.jpg <- \\photos\\2025\\b.jpg",
        "\\pictures\\a.jpg <- \\photos\\a.jpg"}},
      {"a folder moved deeper, and one moved up",
       [](const Trees& t) {
         // The old and new paths share no fixed depth, so the match cannot rest on the position in
         // the tree. The file x.txt keeps the folder deep alive in the source and has no partner
         // in the mirror.
         AddFile(t.mirror, u"photos\\a.jpg", "aaa");
         AddFile(t.mirror, u"deep\\down\\b.txt", "bb");
         AddFile(t.source, u"deep\\x.txt", "x");
         AddFile(t.source, u"pictures\\2026\\photos\\a.jpg", "aaa");
         AddFile(t.source, u"down\\b.txt", "bb");
       },
       {"\\down\\b.txt <- \\deep\\down\\b.txt",
        "\\pictures\\2026\\photos\\a.jpg <- \\photos\\a.jpg"}},
      {"files swapped between two folders",
       [](const Trees& t) {
         // Both folders exist on both sides, so only the files differ and each has to be found in
         // the other folder.
         AddFile(t.mirror, u"one\\a.txt", "aaa");
         AddFile(t.mirror, u"two\\b.txt", "bb");
         AddFile(t.source, u"one\\b.txt", "bb");
         AddFile(t.source, u"two\\a.txt", "aaa");
       },
       {"\\one\\b.txt <- \\two\\b.txt", "\\two\\a.txt <- \\one\\a.txt"}},
      {"a file moved and another put at its old path: its version moves",
       [](const Trees& t) {
         // The path \a.txt exists on both sides but with 5 bytes in the mirror and 14 in the
         // source. The mirror's version is about to be replaced there, so it is free to be matched
         // with \old\a.txt.
         AddFile(t.mirror, u"a.txt", "first");
         AddFile(t.source, u"a.txt", "second, longer");
         AddFile(t.source, u"old\\a.txt", "first");
       },
       {"\\old\\a.txt <- \\a.txt"}},
      {"a copy beside a file that stays is no rename",
       [](const Trees& t) {
         // The mirror's only candidate is unchanged at its own path and so cannot be the origin of
         // the second file.
         AddFile(t.mirror, u"a\\x.jpg", "xx");
         AddFile(t.source, u"a\\x.jpg", "xx");
         AddFile(t.source, u"b\\x.jpg", "xx");
       },
       {}},
      {"two removed files either could be",
       [](const Trees& t) {
         // Both old files have the same name, size and time as the new one. Only their content
         // differs, and that is not used to settle the choice.
         AddFile(t.mirror, u"old1\\x.jpg", "xx");
         AddFile(t.mirror, u"old2\\x.jpg", "yy");
         AddFile(t.source, u"new\\x.jpg", "xx");
       },
       {}},
      {"two added files either could be",
       [](const Trees& t) {
         AddFile(t.mirror, u"old\\x.jpg", "xx");
         AddFile(t.source, u"new1\\x.jpg", "xx");
         AddFile(t.source, u"new2\\x.jpg", "yy");
       },
       {}},
      {"another size, another time, an empty file",
       [](const Trees& t) {
         // Each pair keeps its name but breaks one condition: 2 bytes against 3, a time one tick
         // later, and a size of zero, which is not matched even though name, size and time agree.
         AddFile(t.mirror, u"old\\size.txt", "xx");
         AddFile(t.mirror, u"old\\time.txt", "xx");
         AddFile(t.mirror, u"old\\empty.txt", "");
         AddFile(t.source, u"new\\size.txt", "xxx");
         AddFile(t.source, u"new\\time.txt", "xx", FileTime{kTestFileTime.ticks + 1});
         AddFile(t.source, u"new\\empty.txt", "");
       },
       {}},
      {"a large file renamed with a time finer than a second",
       [](const Trees& t) {
         // The name changes here, so size and time alone have to identify the file; the size is
         // exactly at the limit.
         AddFile(t.mirror, u"film.mkv", kMebibyte, kFractionTime);
         AddFile(t.source, u"movie.mkv", kMebibyte, kFractionTime);
       },
       {"\\movie.mkv <- \\film.mkv"}},
      {"a renamed file of whole seconds, or smaller, is copied",
       [](const Trees& t) {
         // Each pair meets one condition and misses the other: the first is large enough but has a
         // time of whole seconds, the second has the fraction but is one byte too small.
         AddFile(t.mirror, u"film.mkv", kMebibyte);
         AddFile(t.source, u"movie.mkv", kMebibyte);
         AddFile(t.mirror, u"small.bin", kMebibyte.substr(1), kFractionTime);
         AddFile(t.source, u"tiny.bin", kMebibyte.substr(1), kFractionTime);
       },
       {}},
      {"a large file renamed, and another of its size and time added",
       [](const Trees& t) {
         // Two new files fit the one old file equally well, so neither is matched.
         AddFile(t.mirror, u"film.mkv", kMebibyte, kFractionTime);
         AddFile(t.source, u"movie.mkv", kMebibyte, kFractionTime);
         AddFile(t.source, u"copy.mkv", kMebibyte, kFractionTime);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so files of one case cannot become candidates in the next.
    TempFolder temp;
    const Trees trees{temp.path(u"source"), temp.path(u"mirror")};
    NativePlatform().createFolders(trees.source);
    NativePlatform().createFolders(trees.mirror);
    c.build(trees);
    EXPECT_EQ(Renamed(trees), c.renamed);
  }
}

// Names are matched as the mirror matches them, times at the comparison's precision; where
// that is a second or coarser, a renamed file is never matched by size and time alone.
TEST(FindRenamedFilesTest, NamesAndTimesAreComparedAsTheRunComparesThem) {
  TempFolder temp;
  const Trees trees{temp.path(u"source"), temp.path(u"mirror")};
  // This pair differs in letter case and by one second, so it matches only if names ignore case
  // and the time precision is coarser than that second.
  AddFile(trees.mirror, u"old\\Photo.JPG", "pp");
  AddFile(trees.source, u"new\\photo.jpg", "pp", FileTime{kTestFileTime.ticks + kTicksPerSecond});
  // This pair matches by size and time alone, which needs a precision finer than a second.
  AddFile(trees.mirror, u"film.mkv", kMebibyte, kFractionTime);
  AddFile(trees.source, u"movie.mkv", kMebibyte, kFractionTime);

  EXPECT_EQ(Renamed(trees), Lines{"\\movie.mkv <- \\film.mkv"});
  // With a precision of two seconds and names that ignore case the results change places: one
  // second apart now counts as equal, while the fraction of the film's time no longer tells
  // anything.
  const VolumeTraits fat{2 * kTicksPerSecond, NameCase::Insensitive, TimeBase::Utc};
  EXPECT_EQ(Renamed(trees, fat), Lines{"\\new\\photo.jpg <- \\old\\Photo.JPG"});
}

}  // namespace
}  // namespace tessaleaf
