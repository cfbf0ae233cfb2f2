// The store's folder lock on POSIX: flock on a lock file, released when the process ends.
#include "platform/posix_internal.h"

#include <sys/file.h>

#include <memory>

namespace tessaleaf {
namespace detail {
namespace {

class FileFolderLock final : public FolderLock {
 public:
  explicit FileFolderLock(int fd) : fd_(fd) {}

 private:
  FileDescriptor fd_;  // closing it releases the lock
};

}  // namespace

std::unique_ptr<FolderLock> PosixPlatform::tryLockFolder(const std::u16string& folder) {
  const NativePath native = Native("lock", folder);
  const std::string lockPath = native.text + "/" + kLockFileName;
  const AtPath at(lockPath);
  if (!at.ok()) throw SystemError("lock", folder, errno);
  FileDescriptor fd(::openat(at.folder(), at.name(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) throw SystemError("lock", folder, errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return nullptr;
    throw SystemError("lock", folder, errno);
  }
  return std::make_unique<FileFolderLock>(fd.release());
}

}  // namespace detail
}  // namespace tessaleaf
