// What bounds a power cut on POSIX: one syncfs of the store's file system, and the search for
// files changed since a run that did not finish began.
#include "platform/posix_internal.h"

#include <unistd.h>

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

std::int64_t TicksSince1970(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kTicksPerSecond + time.tv_nsec / 100;
}

FileDescriptor OpenFolder(const char* operation, const std::u16string& folder) {
  const NativePath native = Native(operation, folder);
  const AtPath at = Reach(operation, folder, native);
  FileDescriptor fd(
      ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) throw SystemError(operation, folder, errno);
  return fd;
}

// Appends to `found` the files below the open folder `folder` (at `relative`) whose status
// changed at or after `ticks`. A folder that cannot be read is passed over: the mirror's scan
// reports it, and the comparison leaves it out.
void FindChangedFiles(int folder, const std::u16string& relative, std::int64_t ticks,
                      std::vector<std::u16string>& found) {
  std::vector<FolderEntry> entries;
  if (ReadEntries(folder, entries) != 0) return;
  for (const FolderEntry& entry : entries) {
    struct stat status;
    if (::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::u16string path = JoinPath(relative, FromNative(entry.name));
    if (S_ISREG(status.st_mode)) {
      if (TicksSince1970(status.st_ctim) >= ticks) found.push_back(path);
    } else if (S_ISDIR(status.st_mode)) {
      FileDescriptor child(::openat(folder, entry.name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
      if (child.valid()) FindChangedFiles(child.get(), path, ticks, found);
    }
  }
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

std::vector<std::u16string> PosixPlatform::filesChangedSince(const std::u16string& folder,
                                                             std::int64_t ticks) {
  const FileDescriptor fd = OpenFolder("changed_files", folder);
  std::vector<std::u16string> found;
  FindChangedFiles(fd.get(), u"", ticks, found);
  return found;
}

}  // namespace detail
}  // namespace tessaleaf
