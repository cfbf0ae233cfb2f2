// The private folder for temporary log files on POSIX, and the log file written there.
#include "platform/posix_internal.h"

#include <cstdlib>
#include <memory>

namespace tessaleaf {
namespace detail {
namespace {

class FileLogOutput final : public LogOutput {
 public:
  explicit FileLogOutput(int fd) : fd_(fd) {}
  ~FileLogOutput() override { flush(); }

  void write(std::string_view text) override {
    pending_.append(text);
    if (pending_.size() >= kFlushSize) flush();
  }

  void flush() override {
    WriteAll(fd_.get(), pending_.data(), pending_.size());  // failures are dropped
    pending_.clear();
  }

  void sync() override {
    flush();
    ::fdatasync(fd_.get());
  }

 private:
  static constexpr std::size_t kFlushSize = 64 * 1024;
  FileDescriptor fd_;
  std::string pending_;
};

// Creates the folder `path` with access for its owner only, and its missing parents (with
// the usual access); an existing folder is left as it is. Returns an errno value.
int CreatePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  const std::size_t slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return ENOENT;
  if (const int error = CreateFolders(path.substr(0, slash))) return error;
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

std::u16string PosixPlatform::temporaryLogFolder(std::u16string_view name) {
  std::string folder = "/tmp";
  if (const char* variable = std::getenv("TMPDIR"); variable != nullptr && *variable != 0) {
    folder = variable;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  }
  if (folder.back() != '/') folder += '/';
  NativePath element(name);
  if (!element.valid) throw SystemError("temporary_folder", std::u16string(name), EINVAL);
  folder += element.text;
  folder += '-';
  folder += std::to_string(::getuid());
  const std::u16string path = FromNative(folder);

  if (const int error = CreatePrivateFolder(folder)) {
    throw SystemError("create_directories", path, error);
  }
  // The folder may lie in a place all users share: it is used only when it is this user's
  // own folder, closed to everyone else, and not a link someone put there.
  struct stat status;
  if (::lstat(folder.c_str(), &status) != 0) throw SystemError("exists", path, errno);
  const char* refusal = nullptr;
  if (S_ISLNK(status.st_mode)) {
    refusal = "is a symbolic link";
  } else if (!S_ISDIR(status.st_mode)) {
    refusal = "is not a folder";
  } else if (status.st_uid != ::getuid()) {
    refusal = "is owned by another user";
  } else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    refusal = "is open to other users";
  }
  if (refusal != nullptr) throw FileSystemError("temporary_folder", path, refusal);
  return path;
}

std::unique_ptr<LogOutput> PosixPlatform::createLogOutput(const std::u16string& path) {
  const NativePath native(path);
  if (!native.valid) return nullptr;
  const AtPath at(native.text);
  if (!at.ok()) return nullptr;
  const int fd = ::openat(at.folder(), at.name(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The file's entry in its folder reaches the disk now, so that a reboot cannot take the
  // file whose content the log's syncs keep.
  const std::size_t slash = native.text.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = slash == 0 ? std::string("/") : native.text.substr(0, slash);
    const FileDescriptor holder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (holder.valid()) ::fsync(holder.get());
  }
  return std::make_unique<FileLogOutput>(fd);
}

}  // namespace detail
}  // namespace tessaleaf
