/*
 * Finds the entries of a folder whose names differ only by case and takes the later ones out of a
 * snapshot. SetAsideNameClashes runs the two halves in order: FindNameClashes reads every folder
 * through ClashingEntriesOf and notes paths and names as strings of their own, then SetAside
 * rebuilds the affected folders and erases the records below folders set aside. The second half
 * relies on the first: it looks folders up by the ids found and expects the snapshot unchanged in
 * between.
 */
#include "scan/name_clashes.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "paths/name_case.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

// Every entry of a folder in name order, files and folders merged.
std::vector<ScannedEntry> EntriesInNameOrder(const Directory& directory) {
  std::vector<ScannedEntry> entries;
  const EntryList files = directory.files();
  const EntryList folders = directory.folders();
  entries.reserve(files.size() + folders.size());
  // std::merge needs both lists already sorted by CompareNames. On equal names it takes from the
  // first range, so a file comes before a folder.
  std::merge(files.begin(), files.end(), folders.begin(), folders.end(),
             std::back_inserter(entries), [](const ScannedEntry& a, const ScannedEntry& b) {
               return CompareNames(a.name, b.name) < 0;
             });
  return entries;
}

// Folds unit by unit as it hashes. The hash only gathers likely matches; SameFolded decides, since
// two different names may share a hash.
std::uint64_t FoldedHash(const ScannedName& name) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (std::size_t i = 0; i < name.size(); ++i) {
    hash = (hash ^ FoldUnit(name[i])) * 1099511628211ULL;
  }
  return hash;
}

bool SameFolded(const ScannedName& a, const ScannedName& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  }
  return true;
}

bool IsFolder(const ScannedEntry& entry) { return (entry.attributes & kAttributeDirectory) != 0; }

// The names of the folders `clashing` sets aside.
std::unordered_set<std::u16string> FoldersSetAside(
    const std::vector<std::pair<ScannedEntry, ScannedEntry>>& clashing) {
  std::unordered_set<std::u16string> names;
  for (const auto& [setAside, kept] : clashing) {
    // Only folders matter here: the set serves to tell which folder records lie below something
    // set aside.
    if (IsFolder(setAside)) names.insert(setAside.name.text());
  }
  return names;
}

void EraseSubTree(DirectorySnapshot& snapshot, std::int64_t top) {
  std::vector<std::int64_t> pending{top};
  while (!pending.empty()) {
    const std::int64_t id = pending.back();
    pending.pop_back();
    const FolderRecord* record = snapshot.folders.find(id);
    if (record == nullptr) continue;
    // The children are queued before the record is erased, since they are read from it. A folder
    // listed as its own child is skipped, or the loop would queue it again.
    for (std::int64_t child : record->children) {
      if (child != id) pending.push_back(child);
    }
    snapshot.folders.erase(id);
  }
}

// Whether the folder `id` lies inside a folder that its parent sets aside: it goes with it.
bool InsideFolderSetAside(
    const DirectorySnapshot& snapshot, std::int64_t id,
    const std::unordered_map<std::int64_t, std::unordered_set<std::u16string>>& setAside) {
  // Climbs from `id` towards the root, which is its own parent and ends the loop. For a/b/c with
  // `a` set aside in the root, c and b find nothing, then a's name is in the root's set and the
  // answer is true.
  for (const FolderRecord* record = &snapshot.folders.at(id); record->parent != record->id;
       record = &snapshot.folders.at(record->parent)) {
    const auto parent = setAside.find(record->parent);
    if (parent != setAside.end() && parent->second.contains(record->directory.name().text())) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Hashes of the folded names first: a folder without clashes, nearly every one, costs a hash
// and a sort of its entries, no string.
std::vector<std::pair<ScannedEntry, ScannedEntry>> ClashingEntriesOf(const Directory& directory) {
  std::vector<std::pair<ScannedEntry, ScannedEntry>> clashing;
  if (directory.files().size() + directory.folders().size() < 2) return clashing;
  const std::vector<ScannedEntry> entries = EntriesInNameOrder(directory);
  std::vector<std::pair<std::uint64_t, std::size_t>> hashes;  // folded hash, place in `entries`
  hashes.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    hashes.emplace_back(FoldedHash(entries[i].name), i);
  // Pairs sort by hash, then by place, so equal hashes become one run whose places rise in name
  // order.
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::pair<std::size_t, std::size_t>> found;  // set aside, first of its name
  for (std::size_t run = 0; run < hashes.size();) {
    std::size_t end = run + 1;
    while (end < hashes.size() && hashes[end].first == hashes[run].first) ++end;
    // In name order within the run: the first entry a name matches is the first of its name.
    for (std::size_t i = run + 1; i < end; ++i) {
      const ScannedName& name = entries[hashes[i].second].name;
      for (std::size_t first = run; first < i; ++first) {
        // Stopping at the first match pairs each later entry with the first of its name, not with
        // its neighbour. AB, Ab, ab at places 0, 1, 2 give (1, 0) and (2, 0): AB stays and the
        // other two go.
        if (SameFolded(entries[hashes[first].second].name, name)) {
          found.emplace_back(hashes[i].second, hashes[first].second);
          break;
        }
      }
    }
    run = end;
  }
  // The runs came in hash order; sorting by the place of the entry set aside brings back name
  // order.
  std::sort(found.begin(), found.end());
  for (const auto& [setAside, first] : found)
    clashing.emplace_back(entries[setAside], entries[first]);
  return clashing;
}

NameClashes FindNameClashes(const DirectorySnapshot& snapshot) {
  // Two passes are needed: whether a folder lies inside one set aside is known only once every
  // folder has been looked at.
  std::unordered_map<std::int64_t, std::vector<std::pair<ScannedEntry, ScannedEntry>>> byFolder;
  std::unordered_map<std::int64_t, std::unordered_set<std::u16string>> foldersSetAside;
  for (const FolderRecord& record : snapshot.folders) {
    auto clashing = ClashingEntriesOf(record.directory);
    if (clashing.empty()) continue;
    // The names are taken before the next line moves `clashing` away.
    foldersSetAside.emplace(record.id, FoldersSetAside(clashing));
    byFolder.emplace(record.id, std::move(clashing));
  }
  // Folder by folder in path order, so that the report reads like the tree.
  std::vector<std::pair<std::u16string, std::int64_t>> ordered;
  for (const auto& [id, clashing] : byFolder) {
    if (!InsideFolderSetAside(snapshot, id, foldersSetAside)) {
      ordered.emplace_back(snapshot.relativePathOfFolder(id), id);
    }
  }
  std::sort(ordered.begin(), ordered.end());
  NameClashes found;
  for (const auto& [path, id] : ordered) {
    std::vector<std::u16string> names;
    for (const auto& [setAside, kept] : byFolder.at(id)) {
      found.clashes.push_back(NameClash{snapshot.relativePathOf(setAside.name, id),
                                        snapshot.relativePathOf(kept.name, id)});
      names.push_back(setAside.name.text());
    }
    found.folders.emplace_back(id, std::move(names));
  }
  return found;
}

void SetAside(DirectorySnapshot& snapshot, const NameClashes& clashes) {
  for (const auto& [id, names] : clashes.folders) {
    // `at` finds the record because FindNameClashes leaves out folders inside one set aside, so no
    // earlier round has erased it.
    FolderRecord& record = snapshot.folders.at(id);
    const std::unordered_set<std::u16string> setAside(names.begin(), names.end());
    std::vector<EntryInfo> kept;
    for (const EntryList list : {record.directory.files(), record.directory.folders()}) {
      for (const ScannedEntry& entry : list) {
        // Compares the exact text, not the folded one: the entry to keep has the same folded name
        // and would go too.
        if (!setAside.contains(entry.name.text())) kept.push_back(entry.info());
      }
    }
    std::vector<std::int64_t> children;
    for (std::int64_t child : record.children) {
      if (child == id) continue;
      const FolderRecord* childRecord = snapshot.folders.find(child);
      // A child without a record stays in the list; only one whose record bears a name set aside
      // is erased with its subtree.
      if (childRecord != nullptr && setAside.contains(childRecord->directory.name().text())) {
        EraseSubTree(snapshot, child);
      } else {
        children.push_back(child);
      }
    }
    // The loop above passed over the folder's own id; the root, its own parent, gets it back as
    // first child.
    if (record.parent == id) children.insert(children.begin(), id);
    record.children = std::move(children);
    record.directory = Directory::Pack(snapshot.arena, record.directory.name(), std::move(kept));
  }
}

std::vector<NameClash> SetAsideNameClashes(DirectorySnapshot& snapshot) {
  NameClashes clashes = FindNameClashes(snapshot);
  SetAside(snapshot, clashes);
  return std::move(clashes.clashes);
}

}  // namespace tessaleaf
