#include "actions/scanned_folder_copy.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "actions/copy_pool.h"
#include "actions/saved_version_links.h"
#include "log/logger.h"
#include "platform/platform.h"
#include "platform/stop_request.h"
#include "scan/snapshot.h"

namespace tessaleaf {
namespace {

// A folder's files are copied a batch at a time, a request to stop heeded between two batches:
// at most this many files, and no more than one past this many bytes, so that a run stops soon
// after a request, and the folders are still reached once for many small files.
constexpr std::size_t kFilesPerBatch = 64;
constexpr std::uint64_t kBytesPerBatch = 16 * 1024 * 1024;

// The length of the batch that starts at `files[first]`.
std::size_t BatchLength(std::span<const EntryInfo> files, std::size_t first) {
  std::size_t length = 0;
  std::uint64_t bytes = 0;
  while (first + length < files.size() && length < kFilesPerBatch && bytes < kBytesPerBatch) {
    bytes += files[first + length].size;
    ++length;
  }
  return length;
}

class ScannedFolderCopy {
 public:
  // With `pool`, the files are copied on its workers and everything is told in its order.
  ScannedFolderCopy(const DirectorySnapshot& tree, const FolderCopyPaths& paths, Logger& logger,
                    ActionCopySink* sink, const FailureSink& onFailure, CopyPool* pool = nullptr)
      : tree_(tree),
        paths_(paths),
        logger_(logger),
        sink_(sink),
        onFailure_(onFailure),
        platform_(CurrentPlatform()),
        pool_(pool) {}

  // Tells `done` the outcome in the pool's order, after every line of the copy.
  void tellOutcome(std::function<void(ExecutionOutcome)> done) {
    pool_->then([failed = failed_, done = std::move(done)] {
      done(failed->any ? ExecutionOutcome::CopyFailed : ExecutionOutcome::Done);
    });
  }

  ExecutionOutcome run(std::int64_t top) {
    pending_.push_back(Pending{top, 0});
    while (!pending_.empty()) {
      StopIfRequested();
      const Pending next = pending_.back();
      pending_.pop_back();
      enter(next);
      if (!createFolder()) continue;
      const FolderRecord& record = tree_.folders.at(next.folder);
      // The platform copies entries as a listing reports them: the scan's are unpacked for
      // it, one folder at a time, and held by the jobs that copy them.
      const std::shared_ptr<std::vector<EntryInfo>>& unpacked = unpackedList();
      for (const ScannedEntry& file : record.directory.files()) unpacked->push_back(file.info());
      const std::span<const EntryInfo> files = *unpacked;
      for (std::size_t first = 0; first < files.size();) {
        if (first > 0) StopIfRequested();
        const std::span<const EntryInfo> batch = files.subspan(first, BatchLength(files, first));
        if (paths_.links == nullptr || paths_.links->empty()) {
          copyFiles(batch, unpacked);
          if (sink_ != nullptr) countCopied(batch);
        } else {
          copyOrLinkFiles(batch);
        }
        first += batch.size();
      }
      // Last first, so that the sub-folders are copied in name order.
      for (auto child = record.children.rbegin(); child != record.children.rend(); ++child) {
        if (*child != next.folder) pending_.push_back(Pending{*child, next.depth + 1});
      }
    }
    return failed_->any ? ExecutionOutcome::CopyFailed : ExecutionOutcome::Done;
  }

 private:
  // Whether an entry failed; shared with the deliveries of a pooled copy, which outlive the
  // object.
  struct Failed {
    bool any = false;
  };

  struct Pending {
    std::int64_t folder;
    std::size_t depth;  // the copied folder itself is at depth 0
  };

  // An empty list to unpack a folder's entries into: the last one, unless a pooled job still
  // copies from it (a count of one: only this object holds it), so that a folder copy without
  // a pool allocates once.
  const std::shared_ptr<std::vector<EntryInfo>>& unpackedList() {
    if (unpacked_ == nullptr || unpacked_.use_count() > 1) {
      unpacked_ = std::make_shared<std::vector<EntryInfo>>();
    } else {
      unpacked_->clear();
    }
    return unpacked_;
  }

  // Makes `below_` the path of `pending` below the copied folder. The folders still pending
  // at a smaller depth are its ancestors, so the path is cut back to its parent's length.
  void enter(const Pending& pending) {
    lengths_.resize(pending.depth);
    below_.resize(pending.depth == 0 ? 0 : lengths_.back());
    if (pending.depth > 0) {
      below_ += u'\\';
      tree_.folders.at(pending.folder).directory.name().appendTo(below_);
    }
    lengths_.push_back(below_.size());
  }

  bool createFolder() {
    try {
      platform_.createFolderLike(compose(paths_.target, u"", target_),
                                 compose(paths_.source, u"", source_));
      return true;
    } catch (const FileSystemError& error) {
      report(u"", error);
      return false;
    }
  }

  // `keep` holds what `files` lie in when that is not the scan.
  void copyFiles(std::span<const EntryInfo> files,
                 const std::shared_ptr<const std::vector<EntryInfo>>& keep = nullptr) {
    if (pool_ != nullptr) {
      copyFilesOnPool(files, keep);
      return;
    }
    platform_.copyFiles(
        compose(paths_.source, u"", source_), compose(paths_.target, u"", target_), files,
        [&](std::size_t index, const FileSystemError& error) { report(files[index].name, error); },
        paths_.write, sink_);
  }

  // The folder's files in jobs of a few files each, a large file alone. The folders' paths
  // and the failed entries' names are taken now: the object is gone when the jobs are told.
  // `keep` holds what `files` lie in when that is not the scan (it outlives the jobs).
  void copyFilesOnPool(std::span<const EntryInfo> files,
                       const std::shared_ptr<const std::vector<EntryInfo>>& keep) {
    const std::u16string& sourceFolder = compose(paths_.source, u"", source_);
    const std::u16string& targetFolder = compose(paths_.target, u"", target_);
    std::size_t first = 0;
    while (first < files.size()) {
      std::size_t end = first;
      std::uint64_t bytes = 0;
      while (end < files.size() && end - first < kFilesPerCopyJob && bytes < kBytesPerCopyJob) {
        bytes += files[end++].size;
      }
      submitFiles(sourceFolder, targetFolder, files.subspan(first, end - first), keep);
      first = end;
    }
  }

  void submitFiles(const std::u16string& sourceFolder, const std::u16string& targetFolder,
                   std::span<const EntryInfo> files,
                   const std::shared_ptr<const std::vector<EntryInfo>>& keep) {
    auto report = std::make_shared<CopyReport>(
        *pool_, sink_,
        [files, keep, failed = failed_, relative = paths_.relativePath + below_, &logger = logger_,
         onFailure = onFailure_](std::size_t index, const FileSystemError& error) {
          std::u16string entry = relative + u'\\';
          entry += files[index].name;
          logger.writeLine(FailureLine(kCopyErrorLead, entry, error.reason()));
          if (onFailure) onFailure(entry, error.reason());
          failed->any = true;
        });
    pool_->submit(
        [report, files, keep, from = sourceFolder, to = targetFolder, write = paths_.write,
         &platform = platform_] {
          platform.copyFiles(
              from, to, files,
              [&report](std::size_t index, const FileSystemError& error) {
                report->failed(index, error);
              },
              write, report.get());
        },
        [report] { report->replay(); });
  }

  // Links the files that have a saved version to link to, then copies the rest. Under a pool,
  // each link is told in its turn, after the copies handed in before it.
  void copyOrLinkFiles(std::span<const EntryInfo> files) {
    auto unlinked = std::make_shared<std::vector<EntryInfo>>();
    std::u16string relative;
    for (const EntryInfo& file : files) {
      relative.assign(paths_.relativePath);
      relative += below_;
      relative += u'\\';
      relative += file.name;
      const RenamedFile* linked =
          paths_.links->link(relative, compose(paths_.target, file.name, target_));
      if (linked == nullptr) {
        unlinked->push_back(file);
      } else if (sink_ != nullptr) {
        tellLinked(target_, *linked);
      }
    }
    copyFiles(*unlinked, unlinked);
    if (sink_ != nullptr) countCopied(*unlinked);
  }

  void tellLinked(const std::u16string& target, const RenamedFile& linked) {
    if (pool_ == nullptr) {
      sink_->linkedFile(target, linked);
      return;
    }
    pool_->then([sink = sink_, target, &linked] { sink->linkedFile(target, linked); });
  }

  // A failed file is done with too: the counts still end at the whole tree.
  void countCopied(std::span<const EntryInfo> files) {
    if (files.empty()) return;
    std::int64_t bytes = 0;
    for (const EntryInfo& file : files) bytes += static_cast<std::int64_t>(file.size);
    const auto count = static_cast<std::int64_t>(files.size());
    if (pool_ == nullptr) {
      sink_->copiedFolderFiles(count, bytes);
      return;
    }
    pool_->then([sink = sink_, count, bytes] { sink->copiedFolderFiles(count, bytes); });
  }

  // `root` + the current folder's path below the copied folder + `\name` (when given), in
  // `into`, which is reused to spare an allocation per entry.
  const std::u16string& compose(const std::u16string& root, std::u16string_view name,
                                std::u16string& into) {
    into.assign(root);
    into += below_;
    if (!name.empty()) {
      into += u'\\';
      into += name;
    }
    return into;
  }

  void report(std::u16string_view name, const FileSystemError& error) {
    std::u16string relative = paths_.relativePath + below_;
    if (!name.empty()) {
      relative += u'\\';
      relative += name;
    }
    if (pool_ == nullptr) {
      tellFailure(relative, error.reason(), logger_, onFailure_, *failed_);
      return;
    }
    pool_->then([relative = std::move(relative), reason = error.reason(), &logger = logger_,
                 onFailure = onFailure_,
                 failed = failed_] { tellFailure(relative, reason, logger, onFailure, *failed); });
  }

  static void tellFailure(const std::u16string& relative, const std::string& reason, Logger& logger,
                          const FailureSink& onFailure, Failed& failed) {
    logger.writeLine(FailureLine(kCopyErrorLead, relative, reason));
    if (onFailure) onFailure(relative, reason);
    failed.any = true;
  }

  const DirectorySnapshot& tree_;
  const FolderCopyPaths& paths_;
  Logger& logger_;
  ActionCopySink* sink_;
  const FailureSink& onFailure_;
  Platform& platform_;
  std::vector<Pending> pending_;
  std::u16string below_;              // the current folder below the copied one: \a\b
  std::vector<std::size_t> lengths_;  // below_.size() for each folder on the current path
  std::u16string source_;             // the entry being copied and its copy
  std::u16string target_;
  CopyPool* pool_;
  std::shared_ptr<Failed> failed_ = std::make_shared<Failed>();
  // The list a folder's entries are unpacked into; reused while no job of the pool holds it.
  std::shared_ptr<std::vector<EntryInfo>> unpacked_;
};

}  // namespace

ExecutionOutcome CopyScannedFolder(const DirectorySnapshot& tree, std::int64_t folder,
                                   const FolderCopyPaths& paths, Logger& logger,
                                   ActionCopySink* sink, const FailureSink& onFailure) {
  return ScannedFolderCopy(tree, paths, logger, sink, onFailure).run(folder);
}

void CopyScannedFolderOn(CopyPool& pool, const DirectorySnapshot& tree, std::int64_t folder,
                         const FolderCopyPaths& paths, Logger& logger, ActionCopySink* sink,
                         const FailureSink& onFailure, std::function<void(ExecutionOutcome)> done) {
  ScannedFolderCopy copy(tree, paths, logger, sink, onFailure, &pool);
  copy.run(folder);
  copy.tellOutcome(std::move(done));
}

}  // namespace tessaleaf
