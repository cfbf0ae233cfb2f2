/*
 * Lists folders through the platform and has tree scans build snapshots from them. ListFolder
 * sorts one folder's entries into those kept and those left out with a reason. ScanDirectory runs
 * one scan on the calling thread, while TwoTreeScan runs source and mirror side by side and hands
 * out each snapshot once. Its two scans meet in a few flags under one mutex, and the mirror is
 * finished only after the source has ended.
 */
#include "scan/scanner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "paths/text.h"
#include "scan/tree_scan.h"

namespace tessaleaf {
namespace {

// These two names stand for the folder itself and its parent; kept, they would lead a walk of the
// tree back to where it came from.
bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }

}  // namespace

FolderListing ListFolder(const std::u16string& folderPath,
                         const std::vector<std::u16string>& parents, const FilterSet& filters,
                         bool brief) {
  FolderListing listing;
  // The order of the tests decides what is reported: an excluded entry vanishes without a record,
  // and a file with a temporary copy's name is reported as that whatever its note says.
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
    // A new note needs a case of its own: an entry that matches none falls past the switch and
    // lands in neither list.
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
  // Entries already gathered stay in the listing even when the status tells of a failure, so a
  // caller has to look at the status too.
  listing.status = result.status;
  listing.reason = result.reason;
  return listing;
}

DirectorySnapshot ScanDirectory(const std::u16string& rootPath,
                                std::shared_ptr<DirectoryIndex> index, const FilterSet& filters,
                                std::atomic<std::int64_t>* entriesSeen,
                                const DirectorySnapshot* comparedWith) {
  // Declared before `scan`, which holds a pointer to it, so that it is destroyed after it.
  std::optional<scan_detail::ScannedSource> source;
  if (comparedWith != nullptr) source.emplace(*comparedWith);
  scan_detail::TreeScan scan(rootPath, std::move(index), filters, entriesSeen,
                             source ? &*source : nullptr);
  scan.work();
  // An error noted during the work is raised here, before finish() makes a snapshot.
  if (const std::exception_ptr error = scan.error()) std::rethrow_exception(error);
  return scan.finish();
}

// The two scans, each on threads of its own; the last thread of a scan to run out of folders
// ends it: it gives the folders their ids (the mirror's after the source's, which the index
// needs first) and tells the run.
class TwoTreeScan::Scans {
 public:
  Scans(Tree source, Tree mirror, std::shared_ptr<DirectoryIndex> index, NameCase mirrorNames,
        std::size_t listingsInFlight)
      : source_(std::move(source.rootPath), index, std::move(source.filters), source.entriesSeen,
                nullptr),
        view_(source_, mirrorNames == NameCase::Insensitive),
        mirror_(std::move(mirror.rootPath), std::move(index), std::move(mirror.filters),
                mirror.entriesSeen, &view_) {
    // At least one thread per scan: with none, nobody would end a scan and waitForEnd would wait
    // for good. A value of 4 starts 8 threads, 4 for each tree.
    const std::size_t threads = std::max<std::size_t>(1, listingsInFlight);
    // Both counts are set in full before a thread starts; counted up one by one, they could reach
    // zero while threads were still to come.
    sourceWorking_ = threads;
    mirrorWorking_ = threads;
    try {
      for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { runSource(); });
        threads_.emplace_back([this] { runMirror(); });
      }
    } catch (...) {
      // The destructor does not run when the constructor throws, and destroying a joinable
      // std::thread ends the program. The mirror's count still includes a thread that never
      // started, so no thread waits in endMirror.
      stopAndJoin();
      throw;
    }
  }
  ~Scans() { stopAndJoin(); }

  // Tells of each end once, or of both in one call. When both have been told it returns at once
  // with neither set.
  Ended waitForEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] {
      return (sourceEnded_ && !sourceTold_) || (mirrorEnded_ && !mirrorTold_) ||
             (sourceTold_ && mirrorTold_);
    });
    Ended ended;
    // The exchange runs only if the scan has ended, so an end still to come is not marked as told.
    ended.source = sourceEnded_ && !std::exchange(sourceTold_, true);
    ended.mirror = mirrorEnded_ && !std::exchange(mirrorTold_, true);
    return ended;
  }

  DirectorySnapshot takeSource() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return sourceEnded_; });
    return take(sourceError_, sourceSnapshot_);
  }

  DirectorySnapshot takeMirror() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return mirrorEnded_; });
    return take(mirrorError_, mirrorSnapshot_);
  }

 private:
  static DirectorySnapshot take(const std::exception_ptr& error,
                                std::optional<DirectorySnapshot>& snapshot) {
    // A failed scan raises its error at each call. A scan stopped without an error has no snapshot
    // and raises the logic_error, as a second take does.
    if (error) std::rethrow_exception(error);
    if (!snapshot) throw std::logic_error("a scan's snapshot is taken once");
    DirectorySnapshot taken = std::move(*snapshot);
    // A moved-from optional still holds a value; without the reset a second take would return an
    // emptied snapshot.
    snapshot.reset();
    return taken;
  }

  void runSource() {
    source_.work();
    // The count is atomic, so exactly one thread sees it reach zero and ends the scan.
    if (--sourceWorking_ == 0) endSource();
  }

  void runMirror() {
    mirror_.work();
    if (--mirrorWorking_ == 0) endMirror();
  }

  // A source that did not finish leaves the mirror waiting for its listings: it stops too.
  void endSource() {
    std::exception_ptr error = source_.error();
    std::optional<DirectorySnapshot> snapshot;
    // A scan that was stopped may have no error and yet lack folders; complete() keeps it from
    // being finished. The work is done before the mutex is taken, so waiting callers are not held
    // up by it.
    if (!error && source_.complete()) {
      try {
        snapshot = source_.finish();
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (!snapshot) mirror_.stop();
    std::lock_guard<std::mutex> lock(mutex_);
    sourceError_ = error;
    // Kept apart from the snapshot, which takeSource may already have emptied when endMirror asks
    // whether the source finished.
    sourceFinished_ = snapshot.has_value();
    sourceSnapshot_ = std::move(snapshot);
    sourceEnded_ = true;
    // Wakes everyone: waitForEnd, the two takes and endMirror share this condition and wait for
    // different things.
    ended_.notify_all();
  }

  // The mirror's new folders take the ids after the source's.
  void endMirror() {
    bool sourceFinished = false;
    {
      // The lock covers only the wait and the copy of the flag; finish() below runs without it.
      std::unique_lock<std::mutex> lock(mutex_);
      ended_.wait(lock, [&] { return sourceEnded_; });
      sourceFinished = sourceFinished_;
    }
    std::exception_ptr error = mirror_.error();
    std::optional<DirectorySnapshot> snapshot;
    if (!error && sourceFinished && mirror_.complete()) {
      try {
        snapshot = mirror_.finish();
      } catch (...) {
        error = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    mirrorError_ = error;
    mirrorSnapshot_ = std::move(snapshot);
    mirrorEnded_ = true;
    ended_.notify_all();
  }

  void stopAndJoin() {
    // Both scans are told to stop before any join, since a mirror thread may be waiting for the
    // source's listings.
    source_.stop();
    mirror_.stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // The order of these three matters: the view is built on source_, and mirror_ gets a pointer to
  // the view. Members are built in this order and destroyed in reverse.
  scan_detail::TreeScan source_;
  scan_detail::ScanningSource view_;
  scan_detail::TreeScan mirror_;
  std::atomic<std::size_t> sourceWorking_{0};
  std::atomic<std::size_t> mirrorWorking_{0};

  std::mutex mutex_;  // all below
  std::condition_variable ended_;
  bool sourceEnded_ = false;
  bool mirrorEnded_ = false;
  bool sourceTold_ = false;
  bool mirrorTold_ = false;
  bool sourceFinished_ = false;  // its folders have their ids
  std::exception_ptr sourceError_;
  std::exception_ptr mirrorError_;
  std::optional<DirectorySnapshot> sourceSnapshot_;
  std::optional<DirectorySnapshot> mirrorSnapshot_;
  std::vector<std::thread> threads_;
};

TwoTreeScan::TwoTreeScan(Tree source, Tree mirror, std::shared_ptr<DirectoryIndex> index,
                         NameCase mirrorNames, std::size_t listingsInFlight)
    : scans_(std::make_unique<Scans>(std::move(source), std::move(mirror), std::move(index),
                                     mirrorNames, listingsInFlight)) {}

// Defined here, where Scans is a complete type, as the unique_ptr needs to delete it. Destroying
// the object early stops both scans and waits for their threads.
TwoTreeScan::~TwoTreeScan() = default;

TwoTreeScan::Ended TwoTreeScan::waitForEnd() { return scans_->waitForEnd(); }

DirectorySnapshot TwoTreeScan::takeSource() { return scans_->takeSource(); }

DirectorySnapshot TwoTreeScan::takeMirror() { return scans_->takeMirror(); }

}  // namespace tessaleaf
