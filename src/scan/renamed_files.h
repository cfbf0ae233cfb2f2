// Files a run is about to copy into the mirror that the mirror already holds under another
// path: a folder moved or renamed, a file moved between folders, a file renamed. The run saves
// the old file into history (a rename) and gives the mirror its new path as a second name of
// that saved version, instead of copying the source's bytes again.
//
// What counts as the same file is what the comparison already takes to mean the same contents
// for a file that stayed where it was: the same size and last-write time, times compared as the
// run compares them (its precision and time base, see `TimesDiffer`). A moved file is matched
// by that and its name; a renamed one, whose name changed, by size and time alone, which is
// trusted only where a false match is implausible (see `FindRenamedFiles`). A false match would
// put wrong bytes in the mirror, so every doubt is a copy: a match is taken only when it is the
// one candidate on both sides.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"
#include "scan/differences.h"
#include "scan/snapshot.h"

namespace tessaleaf {

// A renamed file is matched by size and time alone only from this size on. Below it, files of
// one size are common (icons, fixed records, empty documents of a template) and a tool may
// give many of them one time; at a mebibyte and more, equal sizes to the byte are rare, and
// equal times to the 100 ns are left only by a copy of the same file.
inline constexpr std::uint64_t kLeastRenamedFileSize = 1024 * 1024;

// One file of the mirror that takes its new path from its saved version.
struct RenamedFile {
  // The path below the roots of the saved version: the file's old path in the mirror, where
  // the run's history folder holds it once saved.
  std::u16string oldPath;
  std::uint64_t size = 0;
};

// The renamed files of one run, by the path below the roots at which the mirror gets each (as
// the run's addition writes it: the common folder as the mirror spells it, then the source's
// names).
struct RenamedFiles {
  std::unordered_map<std::u16string, RenamedFile> byNewPath;

  bool empty() const { return byNewPath.empty(); }
  // The renamed file the mirror gets at `newPath`; null when it is copied.
  const RenamedFile* find(const std::u16string& newPath) const;
};

// The files added by `differences` (source-only files, and every file below a source-only
// folder) that take a saved version of a file the run removes or replaces (a mirror-only file
// or one below a mirror-only folder, or a changed file, whose mirror file is saved first), the
// snapshots those of the run (sharing one index), `compared` the traits its comparison applies
// (time precision and base; names as the mirror matches them). Empty files are never matched:
// there is nothing to copy. A pair is matched when
// - the two have the same name (as the mirror matches names), size and time, and neither side
//   has another file of that name, size and time among the added or the removed files; or,
//   failing that,
// - the name changed, the size is `kLeastRenamedFileSize` or more, the comparison keeps times
//   finer than a second and the added file's time is not a whole second, and no other added
//   or removed file has that size and time. Whole seconds are what archives, installers,
//   version control checkouts, reproducible builds and copies from FAT give their files, often
//   one time for many; a time written by a file system that keeps fractions is, for a file
//   this large, the mark of one write.
// A file that stays where it was in the source is never removed, so a copy that keeps the old
// path is copied, not matched. A group of more than 64 files of one name and size on either
// side is left to copy. The mirror's folders that its scan listed briefly (without sizes and
// times) are listed again in full where they hold a name an added file has; one that cannot be
// read leaves its files to copy. Reads the file system, changes nothing, raises nothing. Holds
// about 56 bytes per candidate while it runs: the added files, and the removed ones an added
// file has the name of (or of 1 MiB or more); nothing when the run adds or removes nothing.
RenamedFiles FindRenamedFiles(const std::vector<Difference>& differences,
                              const DirectorySnapshot& source, const DirectorySnapshot& mirror,
                              const VolumeTraits& compared);

}  // namespace tessaleaf
