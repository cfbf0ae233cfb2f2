#include "actions/scanned_folder_copy.h"

#include <cstdint>
#include <span>
#include <vector>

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
  ScannedFolderCopy(const DirectorySnapshot& tree, const FolderCopyPaths& paths, Logger& logger,
                    ActionCopySink* sink, const FailureSink& onFailure)
      : tree_(tree),
        paths_(paths),
        logger_(logger),
        sink_(sink),
        onFailure_(onFailure),
        platform_(CurrentPlatform()) {}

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
      // it, one folder at a time.
      files_.clear();
      for (const ScannedEntry& file : record.directory.files()) files_.push_back(file.info());
      const std::span<const EntryInfo> files = files_;
      for (std::size_t first = 0; first < files.size();) {
        if (first > 0) StopIfRequested();
        const std::span<const EntryInfo> batch = files.subspan(first, BatchLength(files, first));
        if (paths_.links == nullptr || paths_.links->empty()) {
          copyFiles(batch);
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
    return failed_ ? ExecutionOutcome::CopyFailed : ExecutionOutcome::Done;
  }

 private:
  struct Pending {
    std::int64_t folder;
    std::size_t depth;  // the copied folder itself is at depth 0
  };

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

  // The platform copies entries as a listing reports them: the scan's are unpacked for it, one
  // folder at a time.
  void copyFiles(std::span<const EntryInfo> files) {
    platform_.copyFiles(
        compose(paths_.source, u"", source_), compose(paths_.target, u"", target_), files,
        [&](std::size_t index, const FileSystemError& error) { report(files[index].name, error); },
        paths_.write, sink_);
  }

  // Links the files that have a saved version to link to, then copies the rest.
  void copyOrLinkFiles(std::span<const EntryInfo> files) {
    unlinked_.clear();
    std::u16string relative;
    for (const EntryInfo& file : files) {
      relative.assign(paths_.relativePath);
      relative += below_;
      relative += u'\\';
      relative += file.name;
      const RenamedFile* linked =
          paths_.links->link(relative, compose(paths_.target, file.name, target_));
      if (linked == nullptr) {
        unlinked_.push_back(file);
      } else if (sink_ != nullptr) {
        sink_->linkedFile(target_, *linked);
      }
    }
    copyFiles(unlinked_);
    if (sink_ != nullptr) countCopied(unlinked_);
  }

  // A failed file is done with too: the counts still end at the whole tree.
  void countCopied(std::span<const EntryInfo> files) {
    if (files.empty()) return;
    std::int64_t bytes = 0;
    for (const EntryInfo& file : files) bytes += static_cast<std::int64_t>(file.size);
    sink_->copiedFolderFiles(static_cast<std::int64_t>(files.size()), bytes);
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
    logger_.writeLine(FailureLine(kCopyErrorLead, relative, error.reason()));
    if (onFailure_) onFailure_(relative, error.reason());
    failed_ = true;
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
  std::vector<EntryInfo> files_;      // the files of the folder being copied
  std::u16string source_;             // the entry being copied and its copy
  std::u16string target_;
  std::vector<EntryInfo> unlinked_;  // the files of a folder left to copy when some are linked
  bool failed_ = false;
};

}  // namespace

ExecutionOutcome CopyScannedFolder(const DirectorySnapshot& tree, std::int64_t folder,
                                   const FolderCopyPaths& paths, Logger& logger,
                                   ActionCopySink* sink, const FailureSink& onFailure) {
  return ScannedFolderCopy(tree, paths, logger, sink, onFailure).run(folder);
}

}  // namespace tessaleaf
