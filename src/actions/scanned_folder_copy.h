// Copying a folder entry by entry, as a scan saw it.
//
// The scan already holds the folder's whole tree: copying from it lists nothing a second
// time, leaves out everything the scan left out (excluded entries, the store, links that
// loop or lead nowhere) and lets one failing entry fail alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "actions/action.h"

namespace tessaleaf {

class CopyPool;
class Logger;
class SavedVersionLinks;
struct DirectorySnapshot;

// Where a folder copy reads, writes and how its entries are named in failure lines.
struct FolderCopyPaths {
  std::u16string source;                        // full path of the scanned folder
  std::u16string target;                        // full path of its copy
  std::u16string relativePath;                  // the folder as the listing shows it: \docs
  CopyWrite write = CopyWrite::InPlaceWhenNew;  // how its files are written
  // When given, each file they hold a saved version of is linked to it instead of copied.
  SavedVersionLinks* links = nullptr;
};

// Creates `paths.target` (an existing folder is kept; a new one takes the attributes of its
// source folder, as every folder of the copy does) and copies into it the files and folders
// that `tree` holds for its folder `folder`, at every depth, folders before what they hold,
// each level in name order. A file or folder that fails writes one "   COPY ERROR : " line
// naming it and the reason; the copy goes on with the rest (nothing is copied below a folder
// that could not be created). Returns `CopyFailed` when anything failed. No recursion: the
// depth of the tree is bounded by memory only, and no handle stays open between entries.
// Every file's copy tells `sink` (when given) what it writes, and once the files of a folder
// holding any are done with, copied or failed, `sink` is told their number and sizes as the
// scan saw them; a folder that could not be created is not reported, nor anything below it.
// Each failed entry is also told to `onFailure` with its exact path. A file linked to its saved
// version (`paths.links`) is told to `sink` as linked, and is not among the files of its folder
// the sink is told of. Once a stop is requested (StopRequested), raises StopRequest before the
// next folder or the next few files: every file copied is whole, the rest is not begun, as a
// kill between two files would leave it.
ExecutionOutcome CopyScannedFolder(const DirectorySnapshot& tree, std::int64_t folder,
                                   const FolderCopyPaths& paths, Logger& logger,
                                   ActionCopySink* sink = nullptr,
                                   const FailureSink& onFailure = nullptr);

// As CopyScannedFolder, the files copied on `pool`'s workers (at most kFilesPerCopyJob files
// and about kBytesPerCopyJob bytes a job) while this thread makes the folders, in the same
// order: every line, failure and count is told in the pool's order as CopyScannedFolder tells
// it, then `done` is told the outcome. Returns once the last job is handed in; `tree`,
// `logger` and `sink` must outlive the deliveries (a drain of the pool).
void CopyScannedFolderOn(CopyPool& pool, const DirectorySnapshot& tree, std::int64_t folder,
                         const FolderCopyPaths& paths, Logger& logger, ActionCopySink* sink,
                         const FailureSink& onFailure, std::function<void(ExecutionOutcome)> done);

}  // namespace tessaleaf
