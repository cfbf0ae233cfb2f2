// Giving the mirror a file it adds as a second name of the version this run saved of it, where
// the source only moved or renamed the file: the run copies nothing for it.
#pragma once

#include <cstdint>
#include <string>

#include "scan/renamed_files.h"

namespace tessaleaf {

// The links of one run's mirror update. Main thread only.
class SavedVersionLinks {
 public:
  // `renamed` as FindRenamedFiles gives them; `historyFolder` the run's history folder, which
  // holds each saved version at its old path once its save is done.
  SavedVersionLinks(RenamedFiles renamed, std::u16string historyFolder)
      : renamed_(std::move(renamed)), historyFolder_(std::move(historyFolder)) {}

  bool empty() const { return renamed_.empty(); }
  // What `link` linked so far.
  std::int64_t linkedFiles() const { return linkedFiles_; }
  std::uint64_t linkedBytes() const { return linkedBytes_; }
  // What the run would link were every link made: a dry run's count.
  std::int64_t renamedFiles() const;
  std::uint64_t renamedBytes() const;

  // For the file an addition writes at `relativePath` (full path `target`, whose folder
  // exists): when it is a renamed file whose saved version is in the history folder, makes
  // `target` a second name of that version and gives the renamed file; otherwise (not renamed,
  // its version not saved, or no link possible) nothing is done, no line is written, and null
  // says to copy it. Once the volume has answered that it makes no hard links, it is not asked
  // again.
  const RenamedFile* link(const std::u16string& relativePath, const std::u16string& target);

 private:
  RenamedFiles renamed_;
  std::u16string historyFolder_;
  bool volumeLinks_ = true;
  std::int64_t linkedFiles_ = 0;
  std::uint64_t linkedBytes_ = 0;
};

}  // namespace tessaleaf
