#include "scan/scanner.h"

#include <algorithm>
#include <optional>

#include "paths/text.h"
#include "platform/stop_request.h"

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

// The identities of the root and of every folder above it, up to the top of its volume and
// beyond: a link to any of them leads back into the tree being scanned, whatever the path
// from the root holds. Resolved first, so that a root reached through a link counts by where
// it really lies. A resolved path may hold `/` (POSIX) as well as `\`.
std::vector<FolderIdentity> RootAndAbove(const std::u16string& rootPath) {
  Platform& platform = CurrentPlatform();
  std::u16string path = platform.resolvedPath(rootPath).value_or(rootPath);
  std::vector<FolderIdentity> identities;
  for (;;) {
    if (const auto identity = platform.folderIdentity(path)) identities.push_back(*identity);
    const std::size_t cut = path.find_last_of(u"\\/");
    if (cut == std::u16string::npos || cut + 1 == path.size()) break;
    // The parent, or, when that is a bare prefix or drive, the top folder with its separator.
    std::u16string parent = path.substr(0, cut);
    if (!platform.folderIdentity(parent)) parent = path.substr(0, cut + 1);
    path = std::move(parent);
  }
  return identities;
}

// One scan, depth first without recursion, so that the depth of a tree is bounded by memory
// and not by the thread's stack.
class TreeScan {
 public:
  TreeScan(DirectorySnapshot& snapshot, const FilterSet& filters,
           std::atomic<std::int64_t>* entriesSeen, const DirectorySnapshot* comparedWith)
      : snapshot_(snapshot),
        filters_(filters),
        entriesSeen_(entriesSeen),
        comparedWith_(comparedWith),
        rootAndAbove_(RootAndAbove(snapshot.rootPath)) {}

  void run() {
    path_ = snapshot_.rootPath;
    ends_.push_back(path_.size());
    identities_.emplace_back();
    const FolderRecord& root =
        scanFolder(kRootFolderId, RootNameOf(snapshot_.rootPath), /*brief=*/false);
    queueFoldersOf(root, 1, /*brief=*/false);
    // A scan of a large tree takes minutes: a request to stop is heeded after each folder.
    StopIfRequested();
    while (!pending_.empty()) {
      const Pending next = pending_.back();
      pending_.pop_back();
      enter(next);
      queueFoldersOf(scanFolder(next.parentId, *next.name, next.brief), next.depth + 1, next.brief);
      StopIfRequested();
    }
  }

 private:
  struct Pending {
    std::int64_t parentId;
    std::size_t depth;           // the root is at depth 0
    const std::u16string* name;  // in the parent's Directory, which the snapshot keeps
    bool brief;                  // listed with Platform::listFolderBrief
  };

  // Makes the folder `next` the current one. The folders still on the path at a smaller
  // depth are its ancestors: the path is cut back to its parent and the name appended.
  void enter(const Pending& next) {
    ends_.resize(next.depth);
    identities_.resize(next.depth);
    parents_.resize(next.depth - 1);
    path_.resize(ends_.back());
    AppendPathElement(path_, *next.name);
    ends_.push_back(path_.size());
    identities_.emplace_back();
    parents_.push_back(*next.name);
  }

  static void AppendPathElement(std::u16string& path, const std::u16string& name) {
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += name;
  }

  const FolderRecord& scanFolder(std::int64_t parentId, const std::u16string& name, bool brief) {
    FolderListing listing = ListFolder(path_, parents_, filters_, brief);
    std::vector<LeftOutEntry> leftOut = std::move(listing.leftOut);
    std::erase_if(listing.entries, [&](const EntryInfo& entry) {
      const std::optional<SkipReason> reason = linkLeftOut(entry);
      if (reason) leftOut.push_back(LeftOutEntry{entry.name, *reason});
      return reason.has_value();
    });
    if (entriesSeen_ != nullptr) {
      // Only the scanning thread writes the count, so no read-modify-write is needed.
      entriesSeen_->store(entriesSeen_->load(std::memory_order_relaxed) +
                              static_cast<std::int64_t>(listing.entries.size()),
                          std::memory_order_relaxed);
    }
    const FolderRecord& record = RegisterFolder(
        snapshot_, std::make_shared<const Directory>(name, std::move(listing.entries)), parentId);
    // In name order, as the listing lines are: the platform's order changes from run to run.
    std::sort(leftOut.begin(), leftOut.end(), [](const LeftOutEntry& a, const LeftOutEntry& b) {
      return CompareNames(a.name, b.name) < 0;
    });
    for (LeftOutEntry& entry : leftOut) {
      snapshot_.skipped.push_back(SkippedEntry{record.id, std::move(entry.name), entry.reason});
    }
    if (listing.status == ListingStatus::Failed) {
      snapshot_.scanErrors.push_back(
          ScanError{record.id, snapshot_.relativePathOfFolder(record.id), listing.reason});
    }
    return record;
  }

  // Sub-folders go on the stack last first, so that they are scanned in name order. Below a
  // folder listed briefly, every folder is too.
  void queueFoldersOf(const FolderRecord& record, std::size_t depth, bool brief) {
    const std::span<const EntryInfo> folders = record.directory->folders();
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
      pending_.push_back(Pending{record.id, depth, &folder->name,
                                 brief || !heldByComparedScan(folder->name, record.id)});
    }
  }

  // Whether the scan this one is compared with holds the folder `name` of `parentId` (always
  // so when there is none): its files are then compared, and need their sizes and times.
  bool heldByComparedScan(const std::u16string& name, std::int64_t parentId) const {
    if (comparedWith_ == nullptr) return true;
    const std::optional<std::int64_t> id = snapshot_.index->find(name, parentId);
    return id && comparedWith_->folders.contains(*id);
  }

  // Why a linked folder is not entered: it leads back to the root, above it or to a folder on
  // the path down to here (a loop), or into a folder the filters keep out by identity. Only a
  // link can lead there, so ordinary folders cost nothing here.
  std::optional<SkipReason> linkLeftOut(const EntryInfo& entry) {
    if (!IsLinkedFolder(entry)) return std::nullopt;
    linkPath_ = path_;
    AppendPathElement(linkPath_, entry.name);
    const std::optional<FolderIdentity> target = CurrentPlatform().folderIdentity(linkPath_);
    if (!target) return std::nullopt;
    const auto& notEntered = filters_.foldersNotEntered;
    if (std::find(notEntered.begin(), notEntered.end(), *target) != notEntered.end()) {
      return SkipReason::LinkIntoStore;
    }
    if (std::find(rootAndAbove_.begin(), rootAndAbove_.end(), *target) != rootAndAbove_.end()) {
      return SkipReason::LinkLoop;
    }
    for (std::size_t depth = 1; depth < ends_.size(); ++depth) {
      if (identityAt(depth) == target) return SkipReason::LinkLoop;
    }
    return std::nullopt;
  }

  // The identity of the folder on the current path at `depth`, read once when first needed.
  const std::optional<FolderIdentity>& identityAt(std::size_t depth) {
    std::optional<std::optional<FolderIdentity>>& identity = identities_[depth];
    if (!identity) identity = CurrentPlatform().folderIdentity(path_.substr(0, ends_[depth]));
    return *identity;
  }

  DirectorySnapshot& snapshot_;
  const FilterSet& filters_;
  std::atomic<std::int64_t>* entriesSeen_;
  const DirectorySnapshot* comparedWith_;
  const std::vector<FolderIdentity> rootAndAbove_;
  std::u16string path_;            // the folder being scanned
  std::vector<std::size_t> ends_;  // path_.size() for each folder on the path, the root first
  // For each folder on the path: its identity once read (an inner nullopt when unreadable).
  std::vector<std::optional<std::optional<FolderIdentity>>> identities_;
  std::vector<std::u16string> parents_;  // names of the folders below the root on the path
  std::vector<Pending> pending_;
  std::u16string linkPath_;
};

}  // namespace

FolderListing ListFolder(const std::u16string& folderPath,
                         const std::vector<std::u16string>& parents, const FilterSet& filters,
                         bool brief) {
  FolderListing listing;
  const auto keep = [&](EntryInfo&& entry) {
    if (IsDotEntry(entry.name)) return;
    // The system attribute alone keeps nothing out: users and tools set it on their own files
    // and folders (a customised folder's icon). The listing names what the system keeps.
    const bool isFolder = (entry.attributes & kAttributeDirectory) != 0;
    if (filters.isExcluded(entry.name, isFolder, parents)) return;
    if (!isFolder && IsTemporaryCopyName(entry.name)) {
      listing.leftOut.push_back(LeftOutEntry{std::move(entry.name), SkipReason::TemporaryCopyName});
      return;
    }
    switch (entry.note) {
      case EntryNote::None:
        listing.entries.push_back(std::move(entry));
        return;
      case EntryNote::OnlineOnly:
        if (filters.fetchOnlineOnly) {
          listing.entries.push_back(std::move(entry));
        } else {
          listing.leftOut.push_back(LeftOutEntry{std::move(entry.name), SkipReason::OnlineOnly});
        }
        return;
      case EntryNote::Special:
        listing.leftOut.push_back(LeftOutEntry{std::move(entry.name), SkipReason::NotFileOrFolder});
        return;
      case EntryNote::LinkTargetMissing:
        listing.leftOut.push_back(
            LeftOutEntry{std::move(entry.name), SkipReason::LinkTargetMissing});
        return;
      case EntryNote::LinkIntoSystem:
        listing.leftOut.push_back(LeftOutEntry{std::move(entry.name), SkipReason::LinkIntoSystem});
        return;
      case EntryNote::OperatingSystemOwn:
        listing.leftOut.push_back(
            LeftOutEntry{std::move(entry.name), SkipReason::OperatingSystemOwn});
        return;
    }
  };
  Platform& platform = CurrentPlatform();
  const ListingResult result =
      brief ? platform.listFolderBrief(folderPath, keep) : platform.listFolder(folderPath, keep);
  listing.status = result.status;
  listing.reason = result.reason;
  return listing;
}

DirectorySnapshot ScanDirectory(const std::u16string& rootPath,
                                std::shared_ptr<DirectoryIndex> index, const FilterSet& filters,
                                std::atomic<std::int64_t>* entriesSeen,
                                const DirectorySnapshot* comparedWith) {
  DirectorySnapshot snapshot;
  snapshot.rootPath = rootPath;
  snapshot.index = std::move(index);
  TreeScan(snapshot, filters, entriesSeen, comparedWith).run();
  return snapshot;
}

}  // namespace tessaleaf
