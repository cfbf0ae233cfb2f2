// Single files and folders on POSIX: creating folders, existence, renaming, whole-file
// reads and writes, and the last-write time.
#include <cstdio>  // renameat2
#include <ctime>
#include <vector>

#include "platform/posix_internal.h"
#include "platform/tree_copy.h"

namespace tessaleaf {
namespace detail {
namespace {

// Creates one folder; an existing folder is no error. Returns an errno value.
int MakeFolder(const std::string& path) {
  const AtPath at(path);
  if (!at.ok()) return errno;
  if (::mkdirat(at.folder(), at.name(), 0777) == 0) return 0;
  // errno is saved before fstatat can overwrite it. The check passes 0 as flags, so it follows
  // links: a link to a folder counts as an existing folder, while a file of that name still gives
  // EEXIST.
  const int error = errno;
  struct stat status;
  if (error == EEXIST && ::fstatat(at.folder(), at.name(), &status, 0) == 0 &&
      S_ISDIR(status.st_mode)) {
    return 0;
  }
  return error;
}

}  // namespace

// Writes all of `size` bytes from `data`; returns an errno value.
int WriteAll(int fd, const char* data, std::size_t size) {
  // write may take fewer bytes than it was offered, so the loop moves past what was taken and
  // offers the rest. A signal that interrupts it before any byte is written (EINTR) only means
  // another try. With size 0 nothing is written and the result is 0.
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Creates the folder `path` and its missing parents; returns an errno value.
int CreateFolders(const std::string& path) {
  // The full path is tried first, so parents are looked at only when the system answers ENOENT.
  // Any other result, success included, is final.
  const int error = MakeFolder(path);
  if (error != ENOENT) return error;
  // Trailing and doubled slashes are skipped so that they don't count as path parts. For "a/b//",
  // end is 2, slash is 1 and parentEnd is 0, so the parent is "a". A path with no slash before its
  // last part has no parent to create, and ENOENT goes back to the caller.
  const std::size_t end = path.find_last_not_of('/');
  const std::size_t slash = end == std::string::npos ? end : path.rfind('/', end);
  if (slash == std::string::npos) return error;
  const std::size_t parentEnd = path.find_last_not_of('/', slash);
  if (parentEnd == std::string::npos) return error;  // the parent is the root
  // Each call works on a shorter path, so the recursion ends. Folders are then made from the top
  // down as the calls return, and the second MakeFolder finds its parent in place.
  if (const int parentError = CreateFolders(path.substr(0, parentEnd + 1))) return parentError;
  return MakeFolder(path);
}

// Makes one level only: a missing parent is an error here, unlike in createFolders. A folder that
// is already there counts as success.
void PosixPlatform::createFolder(const std::u16string& path) {
  const NativePath native = Native("create_directory", path);
  const AtPath at = Reach("create_directory", path, native);
  if (::mkdirat(at.folder(), at.name(), 0777) == 0) return;
  const int error = errno;
  struct stat status;
  if (error == EEXIST && ::fstatat(at.folder(), at.name(), &status, 0) == 0 &&
      S_ISDIR(status.st_mode)) {
    return;
  }
  throw SystemError("create_directory", path, error);
}

// The model's mode is read before anything is created, so an unreadable model leaves no new folder
// behind and the error names the model, not the path.
void PosixPlatform::createFolderLike(const std::u16string& path, const std::u16string& model) {
  const NativePath nativeModel = Native("create_directory", model);
  const AtPath from = Reach("create_directory", model, nativeModel);
  struct stat status;
  if (::fstatat(from.folder(), from.name(), &status, 0) != 0) {
    throw SystemError("create_directory", model, errno);
  }
  const NativePath native = Native("create_directory", path);
  const AtPath at = Reach("create_directory", path, native);
  // mkdirat's mode is cut down by the process's umask, so the model's mode is set by a separate
  // fchmodat, which the umask doesn't touch. Until then only the owner can get in. S_IRWXU keeps
  // the folder fillable by its owner: a model of 0555 gives 0755.
  if (::mkdirat(at.folder(), at.name(), 0700) == 0) {
    if (::fchmodat(at.folder(), at.name(), (status.st_mode & 07777) | S_IRWXU, 0) != 0) {
      throw SystemError("create_directory", path, errno);
    }
    return;
  }
  // A folder that already exists is accepted with the mode it has; the model's mode is not applied
  // to it.
  const int error = errno;
  struct stat existing;
  if (error == EEXIST && ::fstatat(at.folder(), at.name(), &existing, 0) == 0 &&
      S_ISDIR(existing.st_mode)) {
    return;
  }
  throw SystemError("create_directory", path, error);
}

void PosixPlatform::createFolders(const std::u16string& path) {
  const NativePath native = Native("create_directories", path);
  // Whichever parent failed, the error names the whole path that was asked for.
  if (const int error = CreateFolders(native.text)) {
    throw SystemError("create_directories", path, error);
  }
}

bool PosixPlatform::exists(const std::u16string& path) {
  const NativePath native = Native("exists", path);
  const AtPath at(native.text);
  struct stat status;
  // A failed AtPath and a failed fstatat both leave their reason in errno, so the test below
  // serves both. Links are followed, so a link is judged by what it leads to.
  if (at.ok() && ::fstatat(at.folder(), at.name(), &status, 0) == 0) return true;
  if (IsNotFound(errno)) return false;
  throw SystemError("exists", path, errno);
}

void PosixPlatform::rename(const std::u16string& from, const std::u16string& to) {
  // The paths are converted here without Native, which takes a single path, so that an invalid one
  // is reported with both.
  const NativePath nativeFrom(from);
  const NativePath nativeTo(to);
  if (!nativeFrom.valid || !nativeTo.valid) throw SystemError("rename", from, EINVAL, to);
  const AtPath source(nativeFrom.text);
  if (!source.ok()) throw SystemError("rename", from, errno, to);
  const AtPath target(nativeTo.text);
  if (!target.ok()) throw SystemError("rename", from, errno, to);
  if (::renameat(source.folder(), source.name(), target.folder(), target.name()) == 0) return;
  if (errno != EXDEV) throw SystemError("rename", from, errno, to);
  // Another file system: copy, then remove the original once the copy is complete. The copy
  // would put a file into an existing folder, which a rename never does.
  struct stat status;
  if (::fstatat(target.folder(), target.name(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(status.st_mode)) {
    throw SystemError("rename", from, EXDEV, to);
  }
  try {
    // The order matters: removeAll is reached only if CopyTree returned without throwing. Failures
    // of either are rethrown as "rename" with both paths, so callers see one kind of error
    // whichever way the move was done.
    CopyTree(from, to);
    removeAll(from);
  } catch (const FileSystemError& error) {
    throw FileSystemError("rename", from, to, error.reason());
  }
}

MoveOutcome PosixPlatform::moveEntry(const std::u16string& from, const std::u16string& to) {
  const NativePath nativeFrom(from);
  const NativePath nativeTo(to);
  if (!nativeFrom.valid || !nativeTo.valid) throw SystemError("move", from, EINVAL, to);
  const AtPath source(nativeFrom.text);
  if (!source.ok()) throw SystemError("move", from, errno, to);
  const AtPath target(nativeTo.text);
  if (!target.ok()) throw SystemError("move", from, errno, to);
  // RENAME_NOREPLACE makes the system refuse an existing target in the same step as the move, with
  // EEXIST, which ends in the throw at the bottom. This is the difference from rename above, which
  // may replace a file.
  int result =
      ::renameat2(source.folder(), source.name(), target.folder(), target.name(), RENAME_NOREPLACE);
  // EINVAL also comes from moving a folder into itself. The plain renameat below then fails in the
  // same way, and its errno is the one judged afterwards.
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system that cannot refuse to replace by itself (some FUSE volumes): the run
    // holds the store's lock, so nothing else makes `to` between the test and the rename.
    struct stat status;
    if (::fstatat(target.folder(), target.name(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      throw SystemError("move", from, EEXIST, to);
    }
    result = ::renameat(source.folder(), source.name(), target.folder(), target.name());
  }
  if (result == 0) return MoveOutcome::Moved;
  // EBUSY: the entry is a mount point (or a process's root), which no rename moves.
  if (errno == EXDEV || errno == EBUSY) return MoveOutcome::OtherVolume;
  throw SystemError("move", from, errno, to);
}

LinkOutcome PosixPlatform::createHardLink(const std::u16string& existing,
                                          const std::u16string& newPath) {
  const NativePath nativeExisting(existing);
  const NativePath nativeNew(newPath);
  if (!nativeExisting.valid || !nativeNew.valid) {
    throw SystemError("create_hard_link", existing, EINVAL, newPath);
  }
  const AtPath source(nativeExisting.text);
  if (!source.ok()) throw SystemError("create_hard_link", existing, errno, newPath);
  const AtPath target(nativeNew.text);
  if (!target.ok()) throw SystemError("create_hard_link", existing, errno, newPath);
  // With 0 as flags linkat doesn't follow a link at `existing`: the new name is for the link
  // itself. An existing newPath is not replaced; it gives EEXIST, which throws below.
  if (::linkat(source.folder(), source.name(), target.folder(), target.name(), 0) == 0) {
    return LinkOutcome::Linked;
  }
  // Reasons that lie in the volume or the link count are returned as outcomes, so the caller can
  // choose another way; the rest throw.
  switch (errno) {
    case EMLINK:
      return LinkOutcome::TooManyLinks;
    case EXDEV:
      return LinkOutcome::OtherVolume;
    // vfat and exfat answer EPERM, FUSE volumes without links ENOSYS, some shares EOPNOTSUPP.
    case EPERM:
    case ENOSYS:
    case EOPNOTSUPP:
      return LinkOutcome::NotSupported;
    default:
      throw SystemError("create_hard_link", existing, errno, newPath);
  }
}

void PosixPlatform::writeFile(const std::u16string& path, std::string_view bytes) {
  const NativePath native = Native("write_file", path);
  const AtPath at = Reach("write_file", path, native);
  // An existing file is emptied and keeps its mode; 0666, less the umask, applies only to a new
  // one. Empty `bytes` leave an empty file.
  FileDescriptor fd(
      ::openat(at.folder(), at.name(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) throw SystemError("write_file", path, errno);
  if (const int error = WriteAll(fd.get(), bytes.data(), bytes.size())) {
    throw SystemError("write_file", path, error);
  }
  // Some file systems report a failed write only at close, so its result is checked. release gives
  // up the descriptor first, so that it isn't closed a second time.
  if (::close(fd.release()) != 0) throw SystemError("write_file", path, errno);
}

std::string PosixPlatform::readFile(const std::u16string& path) {
  const NativePath native = Native("read_file", path);
  const AtPath at = Reach("read_file", path, native);
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer.
  FileDescriptor fd(::openat(at.folder(), at.name(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw SystemError("read_file", path, errno);
  std::string content;
  char buffer[65536];
  // Reads until the end instead of trusting a size asked beforehand, so a file that grows, or one
  // that reports size 0 as those in /proc do, is still read through.
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SystemError("read_file", path, errno);
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

Platform::HashedFile PosixPlatform::hashFile(const std::u16string& path,
                                             const std::function<void(std::uint64_t)>& onBytes,
                                             bool followLink) {
  const NativePath native = Native("read_file", path);
  const AtPath at = Reach("read_file", path, native);
  // Without followLink, a link as the last part of the path makes the open fail. O_NONBLOCK and
  // O_NOCTTY keep a pipe from blocking and a terminal from becoming the controlling one before the
  // type is known.
  FileDescriptor fd(
      ::openat(at.folder(), at.name(),
               O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) throw SystemError("read_file", path, errno);
  struct stat status;
  // The type is taken from the open descriptor, so it belongs to the very file that is read, even
  // if the name is changed meanwhile. A folder can be opened for reading and is turned away here.
  if (::fstat(fd.get(), &status) != 0) throw SystemError("read_file", path, errno);
  if (!S_ISREG(status.st_mode)) throw FileSystemError("read_file", path, "not a regular file");
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // One buffer of 1 MiB per thread, kept between calls so that hashing many files doesn't allocate
  // it each time.
  static thread_local std::vector<char> buffer(1 << 20);
  ContentHasher hasher;
  HashedFile hashed;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SystemError("read_file", path, errno);
    if (got == 0) break;
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
    // The size is the count of bytes hashed, not the one fstat gave, so size and hash agree even
    // if the file changes during the read. onBytes gets each piece's length, not a running total,
    // and isn't called for an empty file.
    hashed.size += static_cast<std::uint64_t>(got);
    if (onBytes) onBytes(static_cast<std::uint64_t>(got));
  }
  hashed.hash = hasher.digest();
  return hashed;
}

void PosixPlatform::setLastWriteTime(const std::u16string& path, FileTime time) {
  const NativePath native = Native("set_time", path);
  const AtPath at = Reach("set_time", path, native);
  const ClockTime unixTime = ClockTimeOf(time);
  std::int64_t seconds = unixTime.ticks / kTicksPerSecond;
  std::int64_t rest = unixTime.ticks % kTicksPerSecond;
  // Division rounds towards zero, but tv_nsec must not be negative, so times before 1970 borrow a
  // second. At 100 ns a tick, -5 ticks give 0 seconds and rest -5, which become -1 second and
  // 9,999,995 ticks, or 999,999,500 ns.
  if (rest < 0) --seconds, rest += kTicksPerSecond;
  // The access time is given as it is rather than left out with UTIME_OMIT: exfat-fuse
  // ignores a change that leaves the access time out, and keeps the file's old times.
  struct stat status;
  if (::fstatat(at.folder(), at.name(), &status, 0) != 0) {
    throw SystemError("set_time", path, errno);
  }
  // utimensat takes the access time first and the last-write time second. Like the fstatat above
  // it follows links, so both work on the same file.
  struct timespec times[2];
  times[0] = status.st_atim;
  times[1].tv_sec = static_cast<std::time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(rest * 100);
  if (::utimensat(at.folder(), at.name(), times, 0) != 0) {
    throw SystemError("set_time", path, errno);
  }
}

}  // namespace detail
}  // namespace tessaleaf
