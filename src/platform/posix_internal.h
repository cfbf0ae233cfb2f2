// What the POSIX files of the platform seam share: the native form of a path, descriptors,
// the one way a failed call becomes a FileSystemError, and the platform class whose members
// those files define, one concern each. Included only by the *_posix.cpp files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tessaleaf {
namespace detail {

constexpr std::u16string_view kLocalPrefix = u"\\\\?\\";
constexpr std::u16string_view kNetworkPrefix = u"\\\\?\\UNC\\";
// A `\` inside a native name; a backslash of the program's paths is always a separator.
constexpr char16_t kBackslashInName = 0xF05C;
constexpr char16_t kFirstEscapedByte = 0xDC80;  // U+DC80 + byte, for bytes 0x80..0xFF

// --- Errors (platform_posix.cpp) -----------------------------------------------------------

// The operating system's text for the errno value `error`.
std::string ReasonOf(int error);

// The error of a failed call: the operation's name, the path or paths, errno's text.
FileSystemError SystemError(const char* operation, const std::u16string& path, int error,
                            const std::u16string& path2 = {});

inline bool IsNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

// --- Names (names_posix.cpp) ---------------------------------------------------------------

// Native bytes to the program's UTF-16, appended to `out`. Nothing is lost: bytes that are not
// UTF-8 become U+DC80 + byte, and a native `\` becomes U+F05C. A name that really holds U+F05C
// keeps it as three escaped bytes, so that it does not come back as a backslash.
void AppendFromNative(std::string_view bytes, std::u16string& out);

std::u16string FromNative(std::string_view bytes);

// The program's UTF-16 to native bytes, the exact inverse of AppendFromNative for everything
// it produces. Returns false when the text holds a NUL, which no native path can carry.
bool AppendNative(std::u16string_view text, std::string& out);

// A path of the program as a native path. `valid` is false when it cannot be one.
struct NativePath {
  explicit NativePath(std::u16string_view path) {
    if (path.substr(0, kNetworkPrefix.size()) == kNetworkPrefix) {
      text = "//";
      path.remove_prefix(kNetworkPrefix.size());
    } else if (path.substr(0, kLocalPrefix.size()) == kLocalPrefix) {
      path.remove_prefix(kLocalPrefix.size());
    }
    valid = AppendNative(path, text);
  }
  std::string text;
  bool valid = true;
};

// The native form of `path`; raises `operation`'s error when it has none.
NativePath Native(const char* operation, const std::u16string& path);

// --- Descriptors and long paths ----------------------------------------------------------

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) {
      const int saved = errno;  // a close must not hide the error being reported
      ::close(fd_);
      errno = saved;
    }
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A native path prepared for the *at calls: `name()` relative to `folder()`. A path longer
// than the kernel accepts in one call is opened one stretch of folders at a time, so deep
// trees stay reachable. `ok()` is false (errno set) when a folder on the way cannot be opened.
class AtPath {
 public:
  explicit AtPath(const std::string& path) : name_(path.c_str()) {
    if (path.size() <= kLongestDirect) return;
    std::size_t start = 0;
    while (path.size() - start > kLongestDirect) {
      // The stretch ends at a separator, so that it is short enough and names a folder.
      const std::size_t end = path.rfind('/', start + kLongestDirect);
      if (end == std::string::npos || end <= start) {
        errno = ENAMETOOLONG;
        ok_ = false;
        return;
      }
      const std::string stretch = path.substr(start, end - start);
      const int base = folder_.valid() ? folder_.get() : AT_FDCWD;
      FileDescriptor next(::openat(base, stretch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!next.valid()) {
        ok_ = false;
        return;
      }
      folder_ = std::move(next);
      start = path.find_first_not_of('/', end);
      if (start == std::string::npos) start = path.size();
    }
    // A path that ends in separators names the folder the last stretch opened.
    name_ = start < path.size() ? path.c_str() + start : ".";
  }
  bool ok() const { return ok_; }
  // Room is left below the kernel's limit for the name of a temporary file beside `name()`.
  static constexpr std::size_t kLongestDirect = PATH_MAX - 64;
  int folder() const { return folder_.valid() ? folder_.get() : AT_FDCWD; }
  const char* name() const { return name_; }

 private:
  FileDescriptor folder_;
  const char* name_;
  bool ok_ = true;
};

// `native` prepared for the *at calls; raises `operation`'s error when it cannot be reached.
AtPath Reach(const char* operation, const std::u16string& path, const NativePath& native);

// --- Shared by several concerns ------------------------------------------------------------

struct FolderEntry {
  std::string name;
  unsigned char type;
};

// The entries of the open folder `folder` other than "." and "..". Returns an errno value.
// (listing_posix.cpp)
int ReadEntries(int folder, std::vector<FolderEntry>& entries);

// Writes all of `size` bytes from `data`; returns an errno value. (files_posix.cpp)
int WriteAll(int fd, const char* data, std::size_t size);

// Creates the folder `path` and its missing parents; returns an errno value. (files_posix.cpp)
int CreateFolders(const std::string& path);

// --- The platform --------------------------------------------------------------------------

class PosixPlatform final : public Platform {
 public:
  // --- FileSystem ---
  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override;
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override;
  ListingResult listFolderBrief(const std::u16string& folder,
                                const std::function<void(EntryInfo&&)>& onEntry) override;
  std::optional<FolderIdentity> folderIdentity(const std::u16string& path) override;
  std::u16string fullPath(const std::u16string& path) override;
  std::optional<std::u16string> resolvedPath(const std::u16string& path) override;
  VolumeTraits volumeTraitsOf(const std::u16string& folder) override;  // volume_posix.cpp
  void createFolder(const std::u16string& path) override;
  void createFolderLike(const std::u16string& path, const std::u16string& model) override;
  void createFolders(const std::u16string& path) override;
  // privacy_posix.cpp
  std::optional<std::string> keepPrivate(const std::u16string& folder) override;
  bool exists(const std::u16string& path) override;
  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew,
                      CopySink* sink = nullptr) override;
  void copyFiles(const std::u16string& sourceFolder, const std::u16string& targetFolder,
                 std::span<const EntryInfo> files,
                 const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                 CopyWrite write = CopyWrite::InPlaceWhenNew, CopySink* sink = nullptr) override;
  void rename(const std::u16string& from, const std::u16string& to) override;
  MoveOutcome moveEntry(const std::u16string& from, const std::u16string& to) override;
  LinkOutcome createHardLink(const std::u16string& existing,
                             const std::u16string& newPath) override;
  void removeAll(const std::u16string& path) override;
  void removeFile(const std::u16string& path) override;
  void writeFile(const std::u16string& path, std::string_view bytes) override;
  std::unique_ptr<AppendFile> createAppendFile(const std::u16string& path) override;
  std::string readFile(const std::u16string& path) override;
  HashedFile hashFile(const std::u16string& path, const std::function<void(std::uint64_t)>& onBytes,
                      bool followLink = false) override;
  void setLastWriteTime(const std::u16string& path, FileTime time) override;

  // --- Durability (durability_posix.cpp) ---
  SyncResult syncFileSystemOf(const std::u16string& folder) override;

  // --- Console (console_posix.cpp; the status line in status_console_posix.cpp) ---
  void writeStdout(std::string_view text) override;
  void flushStdout() override;
  bool isConsole(StandardStream stream) override;
  StreamTarget streamTarget(StandardStream stream) override;
  int errorConsoleWidth() override;
  void rewriteErrorLine(std::string_view text) override;

  // --- Clock (clock_posix.cpp) ---
  ClockTime clockTicks() override;
  std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) override;

  // --- ProcessServices (temporary_log_posix.cpp, lock_posix.cpp, interrupt_posix.cpp) ---
  std::u16string temporaryLogFolder(std::u16string_view name) override;
  std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) override;
  std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder,
                                            std::u16string_view lockName) override;
  void catchStopRequests(std::string_view atOnceLine) override;
};

}  // namespace detail
}  // namespace tessaleaf
