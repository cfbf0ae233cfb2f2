#include "scan/renamed_files.h"

#include <algorithm>
#include <functional>
#include <span>
#include <utility>

#include "paths/name_case.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "scan/directory.h"

namespace tessaleaf {
namespace {

// One file added or removed, as the index holds it: the path is made only for a match, so that
// a run with many changes pays about 40 bytes per file, not its path.
struct Candidate {
  std::uint64_t size = 0;
  FileTime time;
  std::uint64_t nameKey = 0;  // the hash of the name as the mirror matches names
  ScannedName name;           // in its side's snapshot, which keeps it
  std::int64_t folder = 0;    // the folder holding it, in its side's snapshot
  std::uint32_t top = 0;      // the difference it comes from
  std::uint32_t matches = 0;  // candidates of the other side it may be
  bool taken = false;         // matched by an earlier key
};

// More candidates than this in one group of equal keys on either side are left to copy: a
// match must be unique, and comparing a large group pair by pair would cost its square.
constexpr std::size_t kLargestGroup = 64;

class RenameIndex {
 public:
  RenameIndex(const std::vector<Difference>& differences, const DirectorySnapshot& source,
              const DirectorySnapshot& mirror, const VolumeTraits& compared)
      : differences_(differences), source_(source), mirror_(mirror), compared_(compared) {}

  RenamedFiles find() {
    collect();
    readBrieflyListed();
    std::erase_if(removed_, [](const Candidate& c) { return c.size == 0; });
    RenamedFiles found;
    matchBy(
        found, [](const Candidate& c) { return std::pair(c.size, c.nameKey); },
        [&](const Candidate& a, const Candidate& r) {
          return SameName(a.name.text(), r.name.text(), compared_.names);
        });
    // A renamed file is looked for among the rest; the files the names matched still make a
    // size and time ambiguous.
    if (compared_.timePrecision < kTicksPerSecond) {
      auto large = [](const Candidate& c) { return c.size < kLeastRenamedFileSize; };
      std::erase_if(added_, large);
      std::erase_if(removed_, large);
      for (Candidate& c : added_) c.matches = 0;
      for (Candidate& c : removed_) c.matches = 0;
      matchBy(
          found, [](const Candidate& c) { return std::pair(c.size, std::uint64_t{0}); },
          [](const Candidate& a, const Candidate&) { return a.time.ticks % kTicksPerSecond != 0; });
    }
    return found;
  }

 private:
  // The mirror's old file of a change is saved before the new one is copied; not when it is
  // copied again only because an unfinished run may have left it cut off (no change bits).
  static bool Removes(const Difference& difference) {
    return difference.kind == DifferenceKind::DestinationOnly ||
           (difference.kind == DifferenceKind::Changed && difference.changes != 0);
  }

  // The added files first, then the removed ones that an added file may match: a first run,
  // which removes nothing, and a run that only removes, hold no index at all.
  void collect() {
    const auto adds = [](const Difference& d) { return d.kind == DifferenceKind::SourceOnly; };
    if (std::none_of(differences_.begin(), differences_.end(), adds) ||
        std::none_of(differences_.begin(), differences_.end(), Removes)) {
      return;
    }
    for (std::uint32_t i = 0; i < differences_.size(); ++i) {
      if (adds(differences_[i])) addSide(source_, differences_[i], i, added_);
    }
    for (const Candidate& c : added_) addedNames_.push_back(c.nameKey);
    std::sort(addedNames_.begin(), addedNames_.end());
    for (std::uint32_t i = 0; i < differences_.size(); ++i) {
      if (Removes(differences_[i])) addSide(mirror_, differences_[i], i, removed_);
    }
  }

  // The file the difference names, or every file below the folder it names.
  void addSide(const DirectorySnapshot& side, const Difference& difference, std::uint32_t top,
               std::vector<Candidate>& into) {
    const FolderRecord* holder = side.folders.find(difference.folder);
    if (holder == nullptr) return;
    if (difference.isFolder == 0) {
      const std::optional<ScannedEntry> found = holder->directory.files().find(difference.name);
      if (found) add(*found, difference.folder, top, into);
      return;
    }
    const std::optional<std::int64_t> id = side.index->find(difference.name, difference.folder);
    if (!id || !side.folders.contains(*id)) return;
    std::vector<std::int64_t> pending{*id};
    while (!pending.empty()) {
      const std::int64_t folder = pending.back();
      pending.pop_back();
      const FolderRecord& record = side.folders.at(folder);
      for (const ScannedEntry& file : record.directory.files()) add(file, folder, top, into);
      for (const std::int64_t child : record.children) {
        if (child != folder && side.folders.contains(child)) pending.push_back(child);
      }
    }
  }

  // A removed file of a folder listed briefly is taken with its size unknown (0), to be read
  // when an added file has its name; an empty added file costs nothing to copy.
  void add(const ScannedEntry& file, std::int64_t folder, std::uint32_t top,
           std::vector<Candidate>& into) {
    const bool added = &into == &added_;
    if (file.size == 0 && added) return;
    const std::u16string name = file.name.text();
    const std::u16string folded =
        compared_.names == NameCase::Insensitive ? FoldCase(name) : std::u16string();
    const std::uint64_t nameKey = std::hash<std::u16string_view>()(folded.empty() ? name : folded);
    if (!added && file.size < kLeastRenamedFileSize &&
        !std::binary_search(addedNames_.begin(), addedNames_.end(), nameKey)) {
      return;  // no added file has its name, and it is too small to be matched without it
    }
    into.push_back(Candidate{file.size, file.lastWriteTime, nameKey, file.name, folder, top});
  }

  // The mirror lists a folder only it holds briefly, without its files' sizes and times (see
  // ScanDirectory): the folders holding such a file whose name an added file has are listed
  // again in full, so that a moved folder costs a read of the status of its files.
  void readBrieflyListed() {
    std::vector<Candidate*> unknown;
    for (Candidate& c : removed_) {
      if (c.size == 0) unknown.push_back(&c);
    }
    std::sort(unknown.begin(), unknown.end(),
              [](const Candidate* a, const Candidate* b) { return a->folder < b->folder; });
    for (std::size_t i = 0; i < unknown.size();) {
      std::size_t end = i;
      while (end < unknown.size() && unknown[end]->folder == unknown[i]->folder) ++end;
      readFolder(std::span(unknown.begin() + i, unknown.begin() + end));
      i = end;
    }
  }

  void readFolder(std::span<Candidate*> files) {
    std::unordered_map<std::u16string, Candidate*> byName;
    for (Candidate* c : files) byName.emplace(c->name.text(), c);
    const std::u16string folder =
        AppendRelativePath(mirror_.rootPath, mirror_.relativePathOfFolder(files[0]->folder));
    // A folder that cannot be read again leaves its files unknown: they are copied.
    CurrentPlatform().listFolder(folder, [&](EntryInfo&& entry) {
      if ((entry.attributes & kAttributeDirectory) != 0) return;
      const auto found = byName.find(entry.name);
      if (found == byName.end()) return;
      found->second->size = entry.size;
      found->second->time = entry.lastWriteTime;
    });
  }

  // Pairs an added and a removed file of one key whose times are one time as the run compares
  // them and which `fits`, when each is the other's only such candidate.
  template <class Key, class Fits>
  void matchBy(RenamedFiles& found, const Key& key, const Fits& fits) {
    const auto byKey = [&](const Candidate& a, const Candidate& b) { return key(a) < key(b); };
    std::sort(added_.begin(), added_.end(), byKey);
    std::sort(removed_.begin(), removed_.end(), byKey);
    auto a = added_.begin();
    auto r = removed_.begin();
    while (a != added_.end() && r != removed_.end()) {
      if (byKey(*a, *r)) {
        ++a;
      } else if (byKey(*r, *a)) {
        ++r;
      } else {
        const auto aEnd = std::find_if(a, added_.end(), [&](auto& c) { return byKey(*a, c); });
        const auto rEnd = std::find_if(r, removed_.end(), [&](auto& c) { return byKey(*r, c); });
        matchGroup(std::span(a, aEnd), std::span(r, rEnd), fits, found);
        a = aEnd;
        r = rEnd;
      }
    }
  }

  template <class Fits>
  void matchGroup(std::span<Candidate> added, std::span<Candidate> removed, const Fits& fits,
                  RenamedFiles& found) {
    if (added.size() > kLargestGroup || removed.size() > kLargestGroup) return;
    const auto same = [&](const Candidate& a, const Candidate& r) {
      return a.size == r.size &&
             !TimesDiffer(a.time, r.time, compared_.timePrecision, compared_.timeBase) &&
             fits(a, r);
    };
    // Times within the precision of one another: any two of the group may be one time, so a
    // file is matched only when no other file of the group on either side is.
    for (Candidate& a : added) {
      for (Candidate& r : removed) {
        if (!same(a, r)) continue;
        ++a.matches;
        ++r.matches;
      }
    }
    for (Candidate& a : added) {
      if (a.matches != 1 || a.taken) continue;
      for (Candidate& r : removed) {
        if (r.matches != 1 || r.taken || !same(a, r)) continue;
        found.byNewPath.emplace(newPathOf(a), RenamedFile{oldPathOf(r), r.size});
        a.taken = true;
        r.taken = true;
        break;
      }
    }
  }

  std::u16string oldPathOf(const Candidate& removed) const {
    return mirror_.relativePathOf(removed.name, removed.folder);
  }

  // As the addition writes it: its own path as the mirror spells the folder it lies in, then
  // the source's names below it.
  std::u16string newPathOf(const Candidate& added) const {
    const Difference& top = differences_[added.top];
    std::u16string path = mirror_.relativePathOf(top.name, top.folder);
    if (top.isFolder == 0) return path;
    const std::u16string inSource = source_.relativePathOf(added.name, added.folder);
    const std::size_t topLength = source_.relativePathOf(top.name, top.folder).size();
    path += std::u16string_view(inSource).substr(topLength);
    return path;
  }

  const std::vector<Difference>& differences_;
  const DirectorySnapshot& source_;
  const DirectorySnapshot& mirror_;
  const VolumeTraits& compared_;
  std::vector<Candidate> added_;
  std::vector<Candidate> removed_;
  std::vector<std::uint64_t> addedNames_;  // the name keys of `added_`, sorted
};

}  // namespace

const RenamedFile* RenamedFiles::find(const std::u16string& newPath) const {
  const auto found = byNewPath.find(newPath);
  return found == byNewPath.end() ? nullptr : &found->second;
}

RenamedFiles FindRenamedFiles(const std::vector<Difference>& differences,
                              const DirectorySnapshot& source, const DirectorySnapshot& mirror,
                              const VolumeTraits& compared) {
  return RenameIndex(differences, source, mirror, compared).find();
}

}  // namespace tessaleaf
