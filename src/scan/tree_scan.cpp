#include "scan/tree_scan.h"

#include <algorithm>
#include <stdexcept>

#include "platform/stop_request.h"
#include "scan/name_clashes.h"

namespace tessaleaf::scan_detail {
namespace {

bool IsLinkedFolder(const EntryInfo& entry) {
  constexpr std::uint32_t kBits = kAttributeDirectory | kAttributeReparsePoint;
  return (entry.attributes & kBits) == kBits;
}

void AppendPathElement(std::u16string& path, std::u16string_view name) {
  if (path.empty() || path.back() != u'\\') path += u'\\';
  path += name;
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

std::uint32_t FolderNumber(std::size_t place) {
  if (place >= kNoFolder) throw std::length_error("too many folders to scan");
  return static_cast<std::uint32_t>(place);
}

std::uint32_t FolderNumberOfId(std::int64_t id) {
  if (id < 0) throw std::invalid_argument("a folder id is never negative");
  return FolderNumber(static_cast<std::uint64_t>(id));
}

}  // namespace

void ScannedSource::foldersNamed(std::uint32_t folder, const EntryList& names,
                                 std::vector<std::uint32_t>& found) {
  found.clear();
  for (const ScannedEntry& entry : names) {
    const std::optional<std::int64_t> id = source_.index->find(entry.name.text(), folder);
    found.push_back(id && source_.folders.contains(*id) ? FolderNumberOfId(*id) : kNoFolder);
  }
}

TreeScan::TreeScan(std::u16string rootPath, std::shared_ptr<DirectoryIndex> index,
                   FilterSet filters, std::atomic<std::int64_t>* entriesSeen, SourceFolders* source)
    : rootAndAbove_(RootAndAbove(rootPath)),
      filters_(std::move(filters)),
      withRules_(!filters_.filters.empty() || !filters_.folderFilters.empty()),
      entriesSeen_(entriesSeen),
      source_(source),
      records_(snapshot_.folders.records()) {
  snapshot_.rootPath = std::move(rootPath);
  snapshot_.index = std::move(index);
  const ScannedName rootName = Directory::PackName(snapshot_.arena, RootNameOf(snapshot_.rootPath));
  snapshot_.folders.keep(FolderRecord{0, 0, Directory(rootName), {}});
  Node root;
  if (source_ != nullptr) root.match = source_->root();
  nodes_.push_back(root);
  queue_.push_back(0);
  unfinished_ = 1;
}

void TreeScan::work() {
  ListingArena arena;  // this thread's: packing needs no lock
  Scratch scratch;
  try {
    std::uint32_t folder = 0;
    // A scan of a large tree takes minutes: a request to stop is heeded after each folder, and
    // stops the other threads of the scan after theirs.
    while (take(folder)) {
      listFolder(folder, arena, scratch);
      StopIfRequested();
    }
  } catch (...) {
    fail(std::current_exception());
  }
  try {
    keepArena(std::move(arena));
  } catch (...) {
    fail(std::current_exception());
  }
}

// Between two listings: where a scan stops.
bool TreeScan::take(std::uint32_t& folder) {
  std::unique_lock<std::mutex> lock(mutex_);
  queued_.wait(lock, [&] { return stopping_ || !queue_.empty() || unfinished_ == 0; });
  if (stopping_ || queue_.empty()) return false;
  folder = queue_.back();
  queue_.pop_back();
  return true;
}

void TreeScan::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  queued_.notify_all();
}

void TreeScan::fail(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error_) error_ = std::move(error);
  stopping_ = true;
  queued_.notify_all();
}

std::exception_ptr TreeScan::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

bool TreeScan::complete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unfinished_ == 0 && !error_;
}

void TreeScan::keepArena(ListingArena&& arena) {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_.arena.adopt(std::move(arena));
}

void TreeScan::listFolder(std::uint32_t folder, ListingArena& arena, Scratch& scratch) {
  makePath(folder, scratch);
  FolderRecord& record = records_[folder];
  const bool brief = nodes_[folder].brief;
  FolderListing listing = ListFolder(scratch.path, scratch.parents, filters_, brief);
  std::vector<LeftOutEntry> leftOut = std::move(listing.leftOut);
  std::erase_if(listing.entries, [&](const EntryInfo& entry) {
    const std::optional<SkipReason> reason = linkLeftOut(entry, scratch);
    if (reason) leftOut.push_back(LeftOutEntry{entry.name, *reason});
    return reason.has_value();
  });
  if (entriesSeen_ != nullptr) {
    entriesSeen_->fetch_add(static_cast<std::int64_t>(listing.entries.size()),
                            std::memory_order_relaxed);
  }
  record.directory = Directory::Pack(arena, record.directory.name(), std::move(listing.entries));
  // In name order, as the listing lines are: the platform's order changes from run to run.
  std::sort(leftOut.begin(), leftOut.end(), [](const LeftOutEntry& a, const LeftOutEntry& b) {
    return CompareNames(a.name, b.name) < 0;
  });
  std::optional<std::string> failure;
  if (listing.status == ListingStatus::Failed) failure = std::move(listing.reason);
  const Waiting waiting = publish(folder, leftOut, std::move(failure));
  // A mirror's sub-folders are matched in the source, once it has listed this folder.
  if (source_ != nullptr && !brief && !record.directory.folders().empty() &&
      source_->knowsFoldersOf(nodes_[folder].match, *this, folder)) {
    matchAndQueue(folder, scratch.matches);
  }
  // As a source: the mirror's folders waiting on this listing can be matched now.
  for (std::uint32_t next = waiting.first; next != kNoFolder;) {
    const std::uint32_t mirrorFolder = next;
    next = waiting.mirror->nodes_[mirrorFolder].nextWaiting;
    waiting.mirror->resume(mirrorFolder);
  }
}

// The path of `folder` from its chain of parents, which are all listed: their names stay.
void TreeScan::makePath(std::uint32_t folder, Scratch& scratch) const {
  scratch.chain.clear();
  for (std::uint32_t up = folder;; up = static_cast<std::uint32_t>(records_[up].parent)) {
    scratch.chain.push_back(up);
    if (up == 0) break;
  }
  std::reverse(scratch.chain.begin(), scratch.chain.end());
  scratch.path = snapshot_.rootPath;
  scratch.ends.assign(1, scratch.path.size());
  scratch.parents.clear();
  for (std::size_t depth = 1; depth < scratch.chain.size(); ++depth) {
    const ScannedName name = records_[scratch.chain[depth]].directory.name();
    if (scratch.path.empty() || scratch.path.back() != u'\\') scratch.path += u'\\';
    name.appendTo(scratch.path);
    scratch.ends.push_back(scratch.path.size());
    if (withRules_) scratch.parents.push_back(name.text());
  }
}

// Why a linked folder is not entered: it leads back to the root, above it or to a folder on
// the path down to here (a loop), or into a folder the filters keep out by identity. Only a
// link can lead there, so ordinary folders cost nothing here.
std::optional<SkipReason> TreeScan::linkLeftOut(const EntryInfo& entry, Scratch& scratch) {
  if (!IsLinkedFolder(entry)) return std::nullopt;
  scratch.linkPath = scratch.path;
  AppendPathElement(scratch.linkPath, entry.name);
  const std::optional<FolderIdentity> target = CurrentPlatform().folderIdentity(scratch.linkPath);
  if (!target) return std::nullopt;
  const auto& notEntered = filters_.foldersNotEntered;
  if (std::find(notEntered.begin(), notEntered.end(), *target) != notEntered.end()) {
    return SkipReason::LinkIntoStore;
  }
  if (std::find(rootAndAbove_.begin(), rootAndAbove_.end(), *target) != rootAndAbove_.end()) {
    return SkipReason::LinkLoop;
  }
  for (std::size_t depth = 1; depth < scratch.chain.size(); ++depth) {
    if (identityOf(scratch, depth) == target) return SkipReason::LinkLoop;
  }
  return std::nullopt;
}

// The identity of the folder at `depth` on the path being listed, read once for the scan when
// first needed.
std::optional<FolderIdentity> TreeScan::identityOf(const Scratch& scratch, std::size_t depth) {
  std::lock_guard<std::mutex> lock(identityMutex_);
  const auto [known, isNew] = identities_.try_emplace(scratch.chain[depth]);
  if (isNew) {
    known->second = CurrentPlatform().folderIdentity(scratch.path.substr(0, scratch.ends[depth]));
  }
  return known->second;
}

TreeScan::Waiting TreeScan::publish(std::uint32_t folder, std::vector<LeftOutEntry>& leftOut,
                                    std::optional<std::string> failure) {
  const EntryList folders = records_[folder].directory.folders();
  const bool brief = nodes_[folder].brief;
  // A mirror's sub-folders wait to be matched, unless everything below is brief anyway.
  const bool matchedFirst = source_ != nullptr && !brief;
  std::lock_guard<std::mutex> lock(mutex_);
  for (LeftOutEntry& entry : leftOut) leftOut_.push_back(LeftOut{folder, std::move(entry)});
  if (failure) failures_.push_back(Failure{folder, std::move(*failure)});
  const std::uint32_t first = FolderNumber(records_.size());
  FolderNumber(records_.size() + folders.size());
  for (const ScannedEntry& child : folders) {
    records_.push_back(FolderRecord{folder, 0, Directory(child.name), {}});
    Node node;
    node.brief = brief;
    nodes_.push_back(node);
  }
  Node& node = nodes_[folder];
  if (!folders.empty()) node.firstChild = first;
  node.listed = true;
  unfinished_ += folders.size();
  --unfinished_;
  if (!matchedFirst) {
    for (std::size_t i = folders.size(); i-- > 0;)
      queue_.push_back(first + static_cast<std::uint32_t>(i));
  }
  if (unfinished_ == 0 || !queue_.empty()) queued_.notify_all();
  return Waiting{follower_, std::exchange(node.firstWaiting, kNoFolder)};
}

void TreeScan::resume(std::uint32_t folder) {
  try {
    std::vector<std::uint32_t> matches;
    matchAndQueue(folder, matches);
  } catch (...) {
    fail(std::current_exception());
  }
}

// The sub-folders the source does not hold are listed briefly, and everything below them.
void TreeScan::matchAndQueue(std::uint32_t folder, std::vector<std::uint32_t>& matches) {
  const EntryList folders = records_[folder].directory.folders();
  source_->foldersNamed(nodes_[folder].match, folders, matches);
  const std::uint32_t first = nodes_[folder].firstChild;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    Node& child = nodes_[first + i];
    child.match = matches[i];
    child.brief = matches[i] == kNoFolder;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = folders.size(); i-- > 0;)
    queue_.push_back(first + static_cast<std::uint32_t>(i));
  queued_.notify_all();
}

DirectorySnapshot TreeScan::finish() {
  const std::size_t count = records_.size();
  std::vector<std::int64_t> ids(count);
  const auto byFolder = [](const auto& a, const auto& b) { return a.folder < b.folder; };
  std::stable_sort(leftOut_.begin(), leftOut_.end(), byFolder);
  std::stable_sort(failures_.begin(), failures_.end(), byFolder);
  std::vector<std::pair<std::int64_t, std::string>> errors;  // id, reason, in scan order
  std::vector<std::uint32_t> pending{0};
  while (!pending.empty()) {
    const std::uint32_t folder = pending.back();
    pending.pop_back();
    const FolderRecord& record = records_[folder];
    const std::int64_t id =
        folder == 0 ? kRootFolderId
                    : snapshot_.index->idOf(record.directory.name().text(),
                                            ids[static_cast<std::size_t>(record.parent)]);
    ids[folder] = id;
    LeftOut wanted{folder, {}};
    const auto [firstLeftOut, lastLeftOut] =
        std::equal_range(leftOut_.begin(), leftOut_.end(), wanted, byFolder);
    for (auto entry = firstLeftOut; entry != lastLeftOut; ++entry) {
      snapshot_.skipped.push_back(
          SkippedEntry{id, std::move(entry->entry.name), entry->entry.reason});
    }
    const Failure wantedFailure{folder, {}};
    const auto failed =
        std::lower_bound(failures_.begin(), failures_.end(), wantedFailure, byFolder);
    if (failed != failures_.end() && failed->folder == folder) {
      errors.emplace_back(id, std::move(failed->reason));
    }
    const std::size_t children = record.directory.folders().size();
    for (std::size_t i = children; i-- > 0;)
      pending.push_back(nodes_[folder].firstChild + static_cast<std::uint32_t>(i));
  }
  for (std::size_t folder = 0; folder < count; ++folder) {
    FolderRecord& record = records_[folder];
    const std::size_t children = record.directory.folders().size();
    record.id = ids[folder];
    record.parent = ids[static_cast<std::size_t>(record.parent)];
    record.children.reserve(children + (folder == 0 ? 1 : 0));
    if (folder == 0) record.children.push_back(kRootFolderId);  // the root is its own child
    for (std::size_t i = 0; i < children; ++i) {
      record.children.push_back(ids[nodes_[folder].firstChild + i]);
    }
  }
  snapshot_.folders.findAllByIds();
  for (auto& [id, reason] : errors) {
    snapshot_.scanErrors.push_back(
        ScanError{id, snapshot_.relativePathOfFolder(id), std::move(reason)});
  }
  leftOut_.clear();
  failures_.clear();
  return std::move(snapshot_);
}

bool ScanningSource::knowsFoldersOf(std::uint32_t folder, TreeScan& mirror, std::uint32_t waiting) {
  std::lock_guard<std::mutex> lock(source_.mutex_);
  TreeScan::Node& node = source_.nodes_[folder];
  if (node.listed) return true;
  mirror.nodes_[waiting].nextWaiting = node.firstWaiting;
  node.firstWaiting = waiting;
  source_.follower_ = &mirror;
  return false;
}

// The source's sub-folders and the mirror's are both in name order: one merge matches them.
void ScanningSource::foldersNamed(std::uint32_t folder, const EntryList& names,
                                  std::vector<std::uint32_t>& found) {
  const Directory& directory = source_.records_[folder].directory;
  const EntryList held = directory.folders();
  std::vector<ScannedName> setAside;
  if (setsAsideClashes_) {
    for (const auto& [clashing, kept] : ClashingEntriesOf(directory)) {
      if (clashing.attributes & kAttributeDirectory) setAside.push_back(clashing.name);
    }
  }
  const std::uint32_t first = source_.nodes_[folder].firstChild;
  found.assign(names.size(), kNoFolder);
  std::size_t j = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ScannedName name = names[i].name;
    while (j < held.size() && CompareNames(held[j].name, name) < 0) ++j;
    if (j == held.size()) break;
    if (!(held[j].name == name)) continue;
    if (std::find(setAside.begin(), setAside.end(), name) == setAside.end()) {
      found[i] = first + static_cast<std::uint32_t>(j);
    }
  }
}

}  // namespace tessaleaf::scan_detail
