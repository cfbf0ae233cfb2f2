// What a copy tells the one who asked for it, as it goes: the caller of each copy of the file
// system (FileSystem::copySingleFile, copyFiles, CopyTree) passes its own sink, so that copies
// made at once on several threads each tell theirs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/content_hash.h"

namespace tessaleaf {

// What a copy could not bring along from its source although the file's data was copied whole.
enum class CopyShortfall {
  // The source's named data streams (Windows `file:name`), which the destination cannot hold
  // (FAT, exFAT, a share without them); the detail names them.
  StreamsNotKept,
  // An encrypted source (Windows EFS) written unencrypted: the destination cannot encrypt.
  Decrypted,
};

// Told what one copy call writes, on the thread that makes it, before the call returns (a copy
// worker's thread, for the copies of a run's pool: a sink given to copies on several threads
// at once takes calls from each, or each copy is given a sink of its own). A copy
// given a sink passes every byte it writes through the program and hashes it (no copy by the
// kernel alone); a copy given none may leave the bytes to the kernel and tells nobody. A sink
// hears only what it overrides; it must outlive the call it is given to.
class CopySink {
 public:
  virtual ~CopySink() = default;
  // Some bytes of a file were written: called once per piece, so a large file shows progress.
  // A copy read again because its source changed while it was read tells its pieces again.
  virtual void copiedBytes(std::uint64_t bytes) { (void)bytes; }
  // A file was written whole at `target` (its final name), holding `size` bytes with `hash`,
  // from a source that did not change while it was read.
  virtual void copiedFile(const std::u16string& target, std::uint64_t size,
                          const ContentHash& hash) {
    (void)target;
    (void)size;
    (void)hash;
  }
  // The file now at `target` (its final name) holds its source's data whole, but `shortfall`
  // applies to it; `detail` is text for a person (the names of the streams left behind, for
  // one). Called at most once per shortfall and file, just before copiedFile.
  virtual void copiedShort(const std::u16string& target, CopyShortfall shortfall,
                           const std::string& detail) {
    (void)target;
    (void)shortfall;
    (void)detail;
  }
};

}  // namespace tessaleaf
