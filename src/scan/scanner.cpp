#include "scan/scanner.h"

#include <algorithm>
#include <optional>

#include "paths/text.h"

namespace tessaleaf {
namespace {

bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }

bool IsLinkedFolder(const EntryInfo& entry) {
  constexpr std::uint32_t kBits = kAttributeDirectory | kAttributeReparsePoint;
  return (entry.attributes & kBits) == kBits;
}

// The root's own name: the text after the root path's last backslash (empty when the path
// ends with one, as a drive root does).
std::u16string RootNameOf(const std::u16string& rootPath) {
  const std::size_t separator = rootPath.rfind(u'\\');
  return separator == std::u16string::npos ? rootPath : rootPath.substr(separator + 1);
}

// One scan, depth first without recursion, so that the depth of a tree is bounded by memory
// and not by the thread's stack.
class TreeScan {
 public:
  TreeScan(DirectorySnapshot& snapshot, const FilterSet& filters,
           std::atomic<std::int64_t>* entriesSeen)
      : snapshot_(snapshot), filters_(filters), entriesSeen_(entriesSeen) {}

  void run() {
    path_.push_back(Step{snapshot_.rootPath, std::nullopt});
    const FolderRecord& root = scanFolder(kRootFolderId, RootNameOf(snapshot_.rootPath));
    queueFoldersOf(root, 1);
    while (!pending_.empty()) {
      const Pending next = pending_.back();
      pending_.pop_back();
      path_.resize(next.depth);
      parents_.resize(next.depth - 1);
      parents_.push_back(*next.name);
      path_.push_back(Step{JoinPath(path_.back().path, *next.name), std::nullopt});
      queueFoldersOf(scanFolder(next.parentId, *next.name), next.depth + 1);
    }
  }

 private:
  // One folder on the path from the root down to the folder being scanned.
  struct Step {
    std::u16string path;
    // Read only when a linked folder below asks for it; an inner nullopt when unreadable.
    std::optional<std::optional<FolderIdentity>> identity;
  };
  struct Pending {
    std::int64_t parentId;
    std::size_t depth;           // the root is at depth 0
    const std::u16string* name;  // in the parent's Directory, which the snapshot keeps
  };

  const FolderRecord& scanFolder(std::int64_t parentId, const std::u16string& name) {
    FolderListing listing = ListFolder(path_.back().path, parents_, filters_);
    std::erase_if(listing.entries,
                  [this](const EntryInfo& entry) { return isLinkLeftOut(entry); });
    if (entriesSeen_ != nullptr) {
      // Only the scanning thread writes the count, so no read-modify-write is needed.
      entriesSeen_->store(entriesSeen_->load(std::memory_order_relaxed) +
                              static_cast<std::int64_t>(listing.entries.size()),
                          std::memory_order_relaxed);
    }
    const FolderRecord& record = RegisterFolder(
        snapshot_, std::make_shared<const Directory>(name, std::move(listing.entries)), parentId);
    if (listing.status == ListingStatus::Failed) {
      snapshot_.scanErrors.push_back(
          ScanError{record.id, snapshot_.relativePathOfFolder(record.id), listing.reason});
    }
    return record;
  }

  // Sub-folders go on the stack last first, so that they are scanned in name order.
  void queueFoldersOf(const FolderRecord& record, std::size_t depth) {
    const std::span<const EntryInfo> folders = record.directory->folders();
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
      pending_.push_back(Pending{record.id, depth, &folder->name});
    }
  }

  // A linked folder that leads back to a folder above it (a loop), or into a folder the
  // filters keep out by identity. Only a link can lead there, so ordinary folders cost
  // nothing here.
  bool isLinkLeftOut(const EntryInfo& entry) {
    if (!IsLinkedFolder(entry)) return false;
    const std::optional<FolderIdentity> target =
        CurrentPlatform().folderIdentity(JoinPath(path_.back().path, entry.name));
    if (!target) return false;
    const auto& notEntered = filters_.foldersNotEntered;
    const bool leftOut =
        std::find(notEntered.begin(), notEntered.end(), *target) != notEntered.end() ||
        std::any_of(path_.begin(), path_.end(),
                    [&](Step& step) { return identityOf(step) == target; });
    if (leftOut) ++snapshot_.linksKeptOut;
    return leftOut;
  }

  static const std::optional<FolderIdentity>& identityOf(Step& step) {
    if (!step.identity) step.identity = CurrentPlatform().folderIdentity(step.path);
    return *step.identity;
  }

  DirectorySnapshot& snapshot_;
  const FilterSet& filters_;
  std::atomic<std::int64_t>* entriesSeen_;
  std::vector<Step> path_;               // the root first, the folder being scanned last
  std::vector<std::u16string> parents_;  // names of path_[1..]
  std::vector<Pending> pending_;
};

}  // namespace

FolderListing ListFolder(const std::u16string& folderPath,
                         const std::vector<std::u16string>& parents, const FilterSet& filters) {
  FolderListing listing;
  const ListingResult result = CurrentPlatform().listFolder(folderPath, [&](EntryInfo&& entry) {
    if (IsDotEntry(entry.name) || (entry.attributes & kAttributeSystem) != 0) return;
    const bool isFolder = (entry.attributes & kAttributeDirectory) != 0;
    if (filters.isExcluded(entry.name, isFolder, parents)) return;
    listing.entries.push_back(std::move(entry));
  });
  listing.status = result.status;
  listing.reason = result.reason;
  return listing;
}

DirectorySnapshot ScanDirectory(const std::u16string& rootPath,
                                std::shared_ptr<DirectoryIndex> index, const FilterSet& filters,
                                std::atomic<std::int64_t>* entriesSeen) {
  DirectorySnapshot snapshot;
  snapshot.rootPath = rootPath;
  snapshot.index = std::move(index);
  TreeScan(snapshot, filters, entriesSeen).run();
  return snapshot;
}

}  // namespace tessaleaf
