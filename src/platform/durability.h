// When what the program wrote is on disk: the one service that bounds what a power cut can
// take. One concern of the platform seam (platform.h).
//
// Copies, renames and removals of the file system (file_system.h) return before what they
// wrote is on disk; a power cut can still take it until a sync of that file system returns.
// Thread: the native implementation may be called from any thread; the program syncs from the
// run's thread, once the copies it flushes have returned: a run's copy workers
// (actions/copy_pool.h) are done with every copy handed in before the run flushes. The files
// Windows copies on several workers at once are each noted for the next sync under one lock.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system_error.h"

namespace tessaleaf {

// How far a flush of a file system reached.
struct SyncResult {
  // Nothing when everything was flushed; otherwise the system's text for the first flush that
  // the destination refused: what the program wrote there is only as safe as the destination
  // keeps it by itself.
  std::optional<std::string> refusal;
};

class Durability {
 public:
  virtual ~Durability() = default;

  // "sync": returns once everything written so far to the file system that holds `folder`
  // (file data and the folder entries leading to it, removals and renames too) is on disk, as
  // far as that file system lets the program flush it. POSIX: one syncfs of that file system.
  // Windows: one flush of the volume where the process may (an administrator); otherwise each
  // file the copies wrote since the last sync, one by one, then the folder itself, which
  // commits the journal of the volume's metadata. Where the destination refuses a flush (a
  // share or a file-system driver answering "Incorrect function." or "Access is denied."), the
  // rest is still flushed and the result names the refusal; that is no failure. Raises
  // FileSystemError ("sync") when `folder` cannot be reached, and on POSIX when syncfs fails
  // (a write that failed: what the run wrote may be lost).
  virtual SyncResult syncFileSystemOf(const std::u16string& folder) = 0;
};

}  // namespace tessaleaf
