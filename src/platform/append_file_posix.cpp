// Files written from start to end and put on disk when the writer chooses.
#include <unistd.h>

#include "platform/posix_internal.h"

namespace tessaleaf {
namespace detail {
namespace {

// Holds the descriptor from creation on, so append and sync reach the same file even if it is
// renamed meanwhile; the path serves the error messages alone.
class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(std::u16string path, FileDescriptor fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  void append(std::string_view bytes) override {
    if (const int error = WriteAll(fd_.get(), bytes.data(), bytes.size())) {
      throw SystemError("append", path_, error);
    }
  }

  void sync() override {
    if (::fsync(fd_.get()) != 0) throw SystemError("sync", path_, errno);
  }

 private:
  std::u16string path_;
  FileDescriptor fd_;
};

}  // namespace

std::unique_ptr<AppendFile> PosixPlatform::createAppendFile(const std::u16string& path) {
  const NativePath native = Native("create_file", path);
  const AtPath at = Reach("create_file", path, native);
  // An existing file is emptied, and O_APPEND puts each write at the current end. O_NOFOLLOW makes
  // the call fail when the last name is a symbolic link. The process's creation mask can take bits
  // from 0644.
  FileDescriptor fd(::openat(at.folder(), at.name(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                             0644));
  if (!fd.valid()) throw SystemError("create_file", path, errno);
  return std::make_unique<PosixAppendFile>(path, std::move(fd));
}

}  // namespace detail
}  // namespace tessaleaf
