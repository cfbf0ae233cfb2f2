#include "restore/target_folder.h"

#include <algorithm>
#include <optional>

#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

bool IsFolder(const EntryInfo& entry) { return (entry.attributes & kAttributeDirectory) != 0; }
bool IsLink(const EntryInfo& entry) { return (entry.attributes & kAttributeReparsePoint) != 0; }

// What the restore leaves out is no clash: nothing is written for it.
bool Written(const StateNode& node) { return node.doubt.empty() || node.restoreAnyway; }

class ClashSearch {
 public:
  explicit ClashSearch(NameCase names) : names_(names) {}

  // The entries of `folder` (at `relative` below the target), each against the child of
  // `node` of the same name. Gives false when the folder cannot be listed.
  bool searchFolder(const StateNode& node, const std::u16string& folder,
                    const std::u16string& relative) {
    std::vector<EntryInfo> entries;
    const ListingResult listing = CurrentPlatform().listFolder(
        folder, [&entries](EntryInfo&& entry) { entries.push_back(std::move(entry)); });
    if (listing.status == ListingStatus::Failed) {
      clashes_.unreadable = folder;
      clashes_.unreadableReason = listing.reason;
      return false;
    }
    for (const EntryInfo& entry : entries) {
      const StateNode* child = childNamed(node, entry.name);
      if (child == nullptr || !Written(*child)) continue;
      if (!searchEntry(*child, entry, JoinPath(folder, entry.name),
                       relative.empty() ? entry.name : relative + u"\\" + entry.name)) {
        return false;
      }
    }
    return true;
  }

  // `node` against the entry `entry` that stands where it goes.
  bool searchEntry(const StateNode& node, const EntryInfo& entry, const std::u16string& path,
                   const std::u16string& relative) {
    if (node.isFolder && IsFolder(entry) && !IsLink(entry)) {
      return searchFolder(node, path, relative);
    }
    if (!node.isFolder && !IsFolder(entry)) {
      // A link to a file is replaced by the file, as a file is: never written through.
      clashes_.overwritten.push_back(relative);
      return true;
    }
    const char* what = IsLink(entry) ? "a link" : IsFolder(entry) ? "a folder" : "a file";
    const char* goes = node.isFolder ? "a folder" : "a file";
    clashes_.inTheWay.push_back({relative, std::string(what) + ", where the restore puts " + goes});
    return true;
  }

  // In the order of their paths, whatever order the listings gave.
  TargetClashes take() {
    std::sort(clashes_.overwritten.begin(), clashes_.overwritten.end());
    std::sort(clashes_.inTheWay.begin(), clashes_.inTheWay.end(),
              [](const TargetClashes::InTheWay& a, const TargetClashes::InTheWay& b) {
                return a.path < b.path;
              });
    return std::move(clashes_);
  }

 private:
  const StateNode* childNamed(const StateNode& folder, const std::u16string& name) const {
    if (const auto exact = folder.children.find(name); exact != folder.children.end()) {
      return exact->second.get();
    }
    if (names_ == NameCase::Sensitive) return nullptr;
    for (const auto& [childName, child] : folder.children) {
      if (SameName(childName, name, names_)) return child.get();
    }
    return nullptr;
  }

  NameCase names_;
  TargetClashes clashes_;
};

}  // namespace

TargetClashes FindTargetClashes(const StateNode& node, const std::u16string& name,
                                const std::u16string& target, NameCase names) {
  Platform& platform = CurrentPlatform();
  if (!platform.attributesOf(target)) return {};  // made by the restore, empty
  ClashSearch search(names);
  if (name.empty()) {
    search.searchFolder(node, target, u"");
    return search.take();
  }
  // The one entry restored: its own name in the target, as the target spells it.
  std::optional<EntryInfo> found;
  const ListingResult listing = platform.listFolder(target, [&](EntryInfo&& entry) {
    if (entry.name == name || (!found && SameName(entry.name, name, names))) {
      found = std::move(entry);
    }
  });
  if (listing.status == ListingStatus::Failed) {
    TargetClashes clashes;
    clashes.unreadable = target;
    clashes.unreadableReason = listing.reason;
    return clashes;
  }
  if (found && Written(node)) {
    search.searchEntry(node, *found, JoinPath(target, found->name), found->name);
  }
  return search.take();
}

}  // namespace tessaleaf
