// The scan of one tree with several folder listings in flight, and the views a mirror's scan
// asks of its source's: what ScanDirectory and TwoTreeScan are made of (scan/ only).
//
// Folders are listed in any order, by any number of threads at once, each folder once; its
// sub-folders are queued as soon as its listing is packed. What only the order of a scan of
// one folder at a time decides (the folders' ids from the index, the order of the skipped
// entries and of the scan errors) is given once every folder is listed, by `finish`, so that
// the snapshot is the same however the listings were shared out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filter/filter_set.h"
#include "platform/platform.h"
#include "scan/scanner.h"
#include "scan/snapshot.h"
#include "scan/stable_vector.h"

namespace tessaleaf::scan_detail {

// A folder's number in a scan: its place among the folders the scan met, in the order it met
// them; none for a folder not met.
inline constexpr std::uint32_t kNoFolder = UINT32_MAX;

class TreeScan;

// What the scan of a mirror asks of its source's: which of the mirror's folders the source
// holds, so that their files, which the run compares, are listed in full, and the others
// briefly. A folder of the source is named by a number of the view's own (see each view).
class SourceFolders {
 public:
  virtual ~SourceFolders() = default;
  // The number of the source's root.
  virtual std::uint32_t root() const = 0;
  // Whether the source knows already which folders its folder `folder` holds. When it does
  // not, it tells `mirror` to `resume` its folder `waiting` once it does, on the thread that
  // learns it.
  virtual bool knowsFoldersOf(std::uint32_t folder, TreeScan& mirror, std::uint32_t waiting) = 0;
  // For each entry of `names` (the sub-folders of a mirror's folder whose match is the source's
  // known folder `folder`), the number of the source's folder of that name in `folder`;
  // kNoFolder where the source holds none.
  virtual void foldersNamed(std::uint32_t folder, const EntryList& names,
                            std::vector<std::uint32_t>& found) = 0;
};

// A finished snapshot as a source: its folders by their ids.
class ScannedSource : public SourceFolders {
 public:
  explicit ScannedSource(const DirectorySnapshot& source) : source_(source) {}
  std::uint32_t root() const override { return static_cast<std::uint32_t>(kRootFolderId); }
  bool knowsFoldersOf(std::uint32_t, TreeScan&, std::uint32_t) override { return true; }
  void foldersNamed(std::uint32_t folder, const EntryList& names,
                    std::vector<std::uint32_t>& found) override;

 private:
  const DirectorySnapshot& source_;
};

class TreeScan {
 public:
  // The scan of the tree at `rootPath`; with `source`, a mirror's scan that lists briefly what
  // `source` does not hold, and everything below it. `source` must outlive the scan.
  TreeScan(std::u16string rootPath, std::shared_ptr<DirectoryIndex> index, FilterSet filters,
           std::atomic<std::int64_t>* entriesSeen, SourceFolders* source);
  TreeScan(const TreeScan&) = delete;
  TreeScan& operator=(const TreeScan&) = delete;

  // Lists folders until every folder of the tree is listed or the scan stops; any number of
  // threads may work at once. Never raises: what a listing raises stops the scan and is kept.
  void work();
  // Stops the scan: each `work` returns once the listing it has under way is packed.
  void stop();
  // Once every `work` has returned: what stopped the scan (null when nothing raised), and
  // whether every folder was listed.
  std::exception_ptr error() const;
  bool complete() const;
  // Gives every folder its id from the index, in the order a scan of one folder at a time
  // meets them (depth first, sub-folders in name order), with the skipped entries and the scan
  // errors in that order, and hands over the snapshot. Once, when complete.
  DirectorySnapshot finish();

  // For a mirror's scan waiting on its source (SourceFolders::knowsFoldersOf): the
  // sub-folders of `folder`, whose match in the source is now known, are matched and queued.
  void resume(std::uint32_t folder);

 private:
  friend class ScanningSource;

  struct Node {
    std::uint32_t firstChild = kNoFolder;    // its sub-folders follow one another, in name order
    std::uint32_t match = kNoFolder;         // a mirror's: the source's folder of the same path
    std::uint32_t firstWaiting = kNoFolder;  // a source's: the mirror folders waiting on it
    std::uint32_t nextWaiting = kNoFolder;   // a mirror's: the next one waiting on the same
    bool listed = false;                     // its listing and its sub-folders are known
    bool brief = false;                      // listed with Platform::listFolderBrief
  };
  struct LeftOut {
    std::uint32_t folder;
    LeftOutEntry entry;
  };
  struct Failure {
    std::uint32_t folder;
    std::string reason;
  };
  // What one thread reuses from listing to listing.
  struct Scratch {
    std::vector<std::uint32_t> chain;     // the folders from the root down to the listed one
    std::vector<std::size_t> ends;        // the path's length at each of them
    std::u16string path;                  // the listed folder's
    std::vector<std::u16string> parents;  // the names below the root, for the rules
    std::vector<std::uint32_t> matches;   // of its sub-folders in the source
    std::u16string linkPath;
  };

  void listFolder(std::uint32_t folder, ListingArena& arena, Scratch& scratch);
  void makePath(std::uint32_t folder, Scratch& scratch) const;
  std::optional<SkipReason> linkLeftOut(const EntryInfo& entry, Scratch& scratch);
  std::optional<FolderIdentity> identityOf(const Scratch& scratch, std::size_t depth);
  // The mirror's folders that waited on a listing of this scan: the first, then each one's
  // `nextWaiting` in `mirror`.
  struct Waiting {
    TreeScan* mirror = nullptr;
    std::uint32_t first = kNoFolder;
  };
  // Keeps what the listing of `folder` found and makes nodes of its sub-folders; queues them
  // unless they wait for the source. Returns the mirror's folders that waited on `folder`.
  Waiting publish(std::uint32_t folder, std::vector<LeftOutEntry>& leftOut,
                  std::optional<std::string> failure);
  void matchAndQueue(std::uint32_t folder, std::vector<std::uint32_t>& matches);
  void queueChildren(std::uint32_t folder);
  bool take(std::uint32_t& folder);
  void fail(std::exception_ptr error);
  void keepArena(ListingArena&& arena);

  const std::vector<FolderIdentity> rootAndAbove_;
  const FilterSet filters_;
  const bool withRules_;  // the rules need the names of the folders on the path
  std::atomic<std::int64_t>* const entriesSeen_;
  SourceFolders* const source_;
  DirectorySnapshot snapshot_;  // its records found by number until `finish`, then by id
  // The snapshot's records, which stay where they are when it is handed over: a mirror's scan
  // still reads them then.
  StableVector<FolderRecord>& records_;
  StableVector<Node> nodes_;  // by number, beside the records

  mutable std::mutex mutex_;  // all below, and appending to the records and nodes
  std::condition_variable queued_;
  std::vector<std::uint32_t> queue_;  // folders to list, the next one last
  std::size_t unfinished_ = 0;        // folders met but not listed yet
  bool stopping_ = false;
  std::exception_ptr error_;
  std::vector<LeftOut> leftOut_;
  std::vector<Failure> failures_;
  TreeScan* follower_ = nullptr;  // a mirror's scan waiting on this one's listings

  std::mutex identityMutex_;
  // Folder identities on the paths of links, read once (an empty one when unreadable).
  std::unordered_map<std::uint32_t, std::optional<FolderIdentity>> identities_;
};

// A scan still under way as a source: its folders by their numbers in that scan, whose
// sub-folders are known once each is listed. On a mirror that ignores letter case, the source
// does not hold a folder that clashes with another (it is set aside, see name_clashes.h).
class ScanningSource : public SourceFolders {
 public:
  ScanningSource(TreeScan& source, bool setsAsideClashes)
      : source_(source), setsAsideClashes_(setsAsideClashes) {}
  std::uint32_t root() const override { return 0; }
  bool knowsFoldersOf(std::uint32_t folder, TreeScan& mirror, std::uint32_t waiting) override;
  void foldersNamed(std::uint32_t folder, const EntryList& names,
                    std::vector<std::uint32_t>& found) override;

 private:
  TreeScan& source_;
  const bool setsAsideClashes_;
};

}  // namespace tessaleaf::scan_detail
