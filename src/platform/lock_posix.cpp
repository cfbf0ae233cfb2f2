// The store's folder lock on POSIX: flock on a lock file, released when the process ends.
#include "platform/posix_internal.h"

#include <sys/file.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tessaleaf {
namespace detail {
namespace {

// Guards a folder with an exclusive flock on a file inside it, and keeps a short text in that same
// file. tryLockFolder opens and locks the file, then opens the folder and passes both descriptors
// to a FileFolderLock, which holds the lock for as long as it lives. Notes are read and written at
// explicit offsets through the locked descriptor, so neither depends on a shared file position.
class FileFolderLock final : public FolderLock {
 public:
  FileFolderLock(int fd, int folder, std::u16string folderPath)
      : fd_(fd), folder_(folder), folderPath_(std::move(folderPath)) {}

  std::string note() override {
    std::string content;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_.get(), buffer, sizeof buffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw SystemError("lock_note", folderPath_, errno);
      if (got == 0) return content;
      content.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }

  // The file's entry is flushed with its folder, so that a lock file made by this run
  // survives a power cut as well as its content.
  void writeNote(std::string_view text) override {
    std::size_t done = 0;
    // pwrite may take only part of the text, so each pass goes on from `done`.
    while (done < text.size()) {
      const ssize_t written =
          ::pwrite(fd_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw SystemError("lock_note", folderPath_, errno);
      done += static_cast<std::size_t>(written);
    }
    // Cutting comes after writing: "xyz" over "abcdef" leaves "xyzdef" until the file is cut to 3
    // bytes. Empty text skips the loop and just empties the file.
    if (::ftruncate(fd_.get(), static_cast<off_t>(text.size())) != 0 || ::fsync(fd_.get()) != 0 ||
        ::fsync(folder_.get()) != 0) {
      throw SystemError("lock_note", folderPath_, errno);
    }
  }

 private:
  FileDescriptor fd_;  // closing it releases the lock
  FileDescriptor folder_;
  std::u16string folderPath_;
};

}  // namespace

std::unique_ptr<FolderLock> PosixPlatform::tryLockFolder(const std::u16string& folder,
                                                         std::u16string_view lockName) {
  const NativePath native = Native("lock", folder);
  std::string lockPath = native.text + "/";
  if (!AppendNative(lockName, lockPath)) throw SystemError("lock", folder, EINVAL);
  const AtPath at(lockPath);
  if (!at.ok()) throw SystemError("lock", folder, errno);
  // No O_TRUNC: the file is opened before the lock is won, and the holder's note must survive a
  // failed try.
  FileDescriptor fd(::openat(at.folder(), at.name(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) throw SystemError("lock", folder, errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Null means only that the lock is held elsewhere, even by another open in this process; other
    // failures throw.
    if (errno == EWOULDBLOCK) return nullptr;
    throw SystemError("lock", folder, errno);
  }
  const AtPath folderAt(native.text);
  FileDescriptor folderFd(folderAt.ok() ? ::openat(folderAt.folder(), folderAt.name(),
                                                   O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC)
                                        : -1);
  if (!folderFd.valid()) throw SystemError("lock", folder, errno);
  return std::make_unique<FileFolderLock>(fd.release(), folderFd.release(), folder);
}

}  // namespace detail
}  // namespace tessaleaf
