// What bounds a power cut on POSIX: one syncfs of the store's file system.
#include "platform/posix_internal.h"

#include <unistd.h>

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

FileDescriptor OpenFolder(const char* operation, const std::u16string& folder) {
  const NativePath native = Native(operation, folder);
  const AtPath at = Reach(operation, folder, native);
  FileDescriptor fd(
      ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) throw SystemError(operation, folder, errno);
  return fd;
}

}  // namespace

// One call for the whole file system, however many files the run wrote: a first backup pays
// for its data once, as a copy followed by `sync` does, instead of one journal commit per file.
SyncResult PosixPlatform::syncFileSystemOf(const std::u16string& folder) {
  const FileDescriptor fd = OpenFolder("sync", folder);
  // A failed syncfs is a write that failed (EIO, ENOSPC): what the run wrote may be lost, so
  // the run must not be taken as finished.
  if (::syncfs(fd.get()) != 0) throw SystemError("sync", folder, errno);
  return {};
}

}  // namespace detail
}  // namespace tessaleaf
