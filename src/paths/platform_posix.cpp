// The platform seam on Linux: POSIX calls, with paths mapped between the program's UTF-16
// form and native byte strings without losing a byte.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include "paths/console_table.h"
#include "paths/platform.h"
#include "paths/text.h"
#include "paths/unicode.h"

namespace tessaleaf {
namespace {

constexpr std::u16string_view kLocalPrefix = u"\\\\?\\";
constexpr std::u16string_view kNetworkPrefix = u"\\\\?\\UNC\\";
// A `\` inside a native name; a backslash of the program's paths is always a separator.
constexpr char16_t kBackslashInName = 0xF05C;
constexpr char16_t kFirstEscapedByte = 0xDC80;  // U+DC80 + byte, for bytes 0x80..0xFF
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr const char* kLockFileName = ".tessaleaf.lock";
constexpr std::string_view kTemporarySuffix = ".tessaleaf-tmp";

// --- Errors ----------------------------------------------------------------------------

std::string ReasonOf(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

FileSystemError SystemError(const char* operation, const std::u16string& path, int error,
                            const std::u16string& path2 = {}) {
  return FileSystemError(operation, path, path2, ReasonOf(error));
}

bool IsNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

// --- Names -------------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at `at`, and its code point; 0 when the bytes there
// are not well-formed (overlong forms, surrogates and values above U+10FFFF included).
std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(k) & 0x3F);
  }
  return length;
}

// Native bytes to the program's UTF-16, appended to `out`. Nothing is lost: bytes that are not
// UTF-8 become U+DC80 + byte, and a native `\` becomes U+F05C. A name that really holds U+F05C
// keeps it as three escaped bytes, so that it does not come back as a backslash.
void AppendFromNative(std::string_view bytes, std::u16string& out) {
  out.reserve(out.size() + bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(lead == '\\' ? kBackslashInName : static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = Utf8SequenceAt(bytes, i, code);
    if (length == 0 || code == kBackslashInName) {
      out.push_back(static_cast<char16_t>(kFirstEscapedByte + (lead - 0x80)));
      ++i;
      continue;
    }
    AppendUtf16(code, out);
    i += length;
  }
}

std::u16string FromNative(std::string_view bytes) {
  std::u16string out;
  AppendFromNative(bytes, out);
  return out;
}

// The program's UTF-16 to native bytes, the exact inverse of AppendFromNative for everything
// it produces. Returns false when the text holds a NUL, which no native path can carry.
bool AppendNative(std::u16string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == 0) return false;
    if (unit == u'\\') {
      out.push_back('/');
    } else if (unit == kBackslashInName) {
      out.push_back('\\');
    } else if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
      ++i;
    } else if (unit >= kFirstEscapedByte && unit <= kFirstEscapedByte + 0x7F) {
      out.push_back(static_cast<char>(0x80 + (unit - kFirstEscapedByte)));
    } else {
      // Any other lone surrogate never comes from a native name; it is written as its
      // three-byte form rather than refused.
      AppendUtf8(unit, out);
    }
  }
  return true;
}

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

// --- Attributes and times ----------------------------------------------------------------

std::int64_t TicksSince1601(const struct timespec& time) {
  return (static_cast<std::int64_t>(time.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond +
         time.tv_nsec / 100;
}

// `status` is what the entry leads to (the link's own data for a dangling link).
std::uint32_t AttributesOf(const struct stat& status, bool isLink) {
  std::uint32_t attributes = isLink ? kAttributeReparsePoint : 0;
  if (S_ISDIR(status.st_mode)) {
    attributes |= kAttributeDirectory;
  } else if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
    attributes |= kAttributeSystem;
  } else if ((status.st_mode & S_IWUSR) == 0) {
    attributes |= kAttributeReadOnly;
  }
  return attributes;
}

void Describe(const struct stat& status, bool isLink, EntryInfo& entry) {
  entry.attributes = AttributesOf(status, isLink);
  entry.lastWriteTime = TicksSince1601(status.st_mtim);
  entry.size = S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size);
}

// The status of `name` in `folder`, links followed, with whether it is a link. A link that
// leads nowhere (dangling, a loop, no access) gives its own status. Returns an errno value.
int StatusOf(int folder, const char* name, unsigned char type, struct stat& status, bool& isLink) {
  isLink = type == DT_LNK;
  if (!isLink) {
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    isLink = S_ISLNK(status.st_mode);
    if (!isLink) return 0;
  }
  if (::fstatat(folder, name, &status, 0) == 0) return 0;
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  return errno;
}

// --- Folder contents ---------------------------------------------------------------------

struct FolderEntry {
  std::string name;
  unsigned char type;
};

// The entries of the open folder `folder` other than "." and "..". Returns an errno value.
int ReadEntries(int folder, std::vector<FolderEntry>& entries) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const int error = errno;
    ::close(copy);
    return error;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    entries.push_back({name, entry->d_type});
  }
  ::closedir(stream);
  return error;
}

// --- Copying -----------------------------------------------------------------------------

// Where a copy is, for its error messages, in the program's path form.
struct CopyPaths {
  std::u16string source;
  std::u16string target;
  CopyPaths child(std::string_view name) const {
    const std::u16string element = FromNative(name);
    return {JoinPath(source, element), JoinPath(target, element)};
  }
};

[[noreturn]] void RaiseCopy(const CopyPaths& paths, int error) {
  throw SystemError("copy", paths.source, error, paths.target);
}

[[noreturn]] void RaiseCopy(const CopyPaths& paths, const char* reason) {
  throw FileSystemError("copy", paths.source, paths.target, reason);
}

// Writes all of `size` bytes from `data`; returns an errno value.
int WriteAll(int fd, const char* data, std::size_t size) {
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

// Copies the rest of `in` to `out`; returns an errno value. `size` is the size `in` had when
// opened, from its status: the copy takes no more than that and ends there, without a last
// call to find the end. A file grown since is copied at the size its copy's time goes with; a
// file of size 0 (perhaps one whose size the kernel does not know) is read to its end.
// `kernelCopies` is cleared when the kernel cannot copy between the two file systems, so
// that the files after this one are not offered to it again.
int CopyContent(int in, int out, off_t size, bool& kernelCopies) {
  constexpr off_t kLargestStep = 1 << 30;
  bool kernelCopied = false;
  off_t total = 0;
  while (kernelCopies) {
    const off_t step = size > 0 ? std::min(size - total, kLargestStep) : kLargestStep;
    const ssize_t copied =
        ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(step), 0);
    if (copied > 0) {
      kernelCopied = true;
      total += copied;
      if (total == size) return 0;
      continue;
    }
    if (copied == 0 && kernelCopied) return 0;
    if (copied < 0 && errno == EINTR) continue;
    // Not available here, across these file systems, or a file whose size the kernel does
    // not know (copy_file_range reports 0 at once): read and write from where it stopped.
    if (copied < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
        errno != EPERM && errno != EBADF) {
      return errno;
    }
    if (copied < 0 && !kernelCopied && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP)) {
      kernelCopies = false;
    }
    break;
  }
  // Kept for the whole run: a copy between two kinds of file system takes this way for every
  // file, and a fresh buffer each time would cost more than copying a small file.
  static thread_local std::vector<char> buffer(1 << 20);
  for (;;) {
    const std::size_t step = size > 0 ? static_cast<std::size_t>(std::min<off_t>(
                                            size - total, static_cast<off_t>(buffer.size())))
                                      : buffer.size();
    const ssize_t got = ::read(in, buffer.data(), step);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    if (const int error = WriteAll(out, buffer.data(), static_cast<std::size_t>(got))) {
      return error;
    }
    total += got;
    if (total == size) return 0;
  }
}

// The name under which a file is written before it replaces `target`: in the same folder,
// so that the final rename is atomic, and hidden; numbered from the second attempt on, and cut
// to fit the length limit of a name.
std::string TemporaryNameFor(std::string_view target, int attempt) {
  const std::size_t slash = target.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string number = attempt == 0 ? std::string() : "." + std::to_string(attempt);
  const std::size_t room = NAME_MAX - 1 - number.size() - kTemporarySuffix.size();
  std::string temporary(target.substr(0, nameStart));
  temporary += '.';
  temporary += target.substr(nameStart, room);
  temporary += number;
  temporary += kTemporarySuffix;
  return temporary;
}

// Creates the file that a copy is written to, under the first free temporary name; returns
// its descriptor, or -1 with errno set. A name in use is never taken over: the entry may be
// a file of the user's, and one left by a killed run is found by the next run like any
// other file that the source lacks.
int CreateTemporaryFile(int folder, std::string_view target, std::string& name) {
  constexpr int kNameAttempts = 100;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = TemporaryNameFor(target, attempt);
    const int fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Removes the file being written, a temporary copy or a new target, unless the copy went
// through.
class TemporaryFile {
 public:
  TemporaryFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~TemporaryFile() {
    if (!kept_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  const char* name() const { return name_.c_str(); }
  void keep() { kept_ = true; }

 private:
  int folder_;
  std::string name_;
  bool kept_ = false;
};

// The file-creation mask of the process, read once (the program never changes it); nothing
// when /proc does not tell it.
std::optional<mode_t> CreationMask() {
  static const std::optional<mode_t> mask = []() -> std::optional<mode_t> {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return std::nullopt;
    std::optional<mode_t> found;
    char line[256];
    unsigned int value = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        found = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
    return found;
  }();
  return mask;
}

// The permission bits of a file with `status`, when creating its copy with them gives it
// exactly those (the creation mask takes none of them away), so that they need no change
// afterwards; nothing otherwise.
std::optional<mode_t> ExactCreationMode(const struct stat& status) {
  const mode_t wanted = status.st_mode & 07777;
  const std::optional<mode_t> mask = CreationMask();
  if (mask && (wanted & (*mask | 07000)) == 0) return wanted;
  return std::nullopt;
}

// Whether a new file already has the permission bits its copy needs.
enum class Permissions { ToSet, AlreadySet };

// Fills the new file `out` with the content of `in`, whose status is `status`, then gives it
// the permission bits (unless `permissions` says it has them) and times of `in`, the
// last-write time last; closes it. Returns an errno value. `kernelCopies` as for CopyContent.
int WriteCopy(int in, const struct stat& status, FileDescriptor out, bool& kernelCopies,
              Permissions permissions = Permissions::ToSet) {
  if (const int error = CopyContent(in, out.get(), status.st_size, kernelCopies)) return error;
  if (permissions == Permissions::ToSet && ::fchmod(out.get(), status.st_mode & 07777) != 0) {
    return errno;
  }
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  if (::futimens(out.get(), times) != 0) return errno;
  // A network file system may report a failed write only when the file is closed.
  if (::close(out.release()) != 0) return errno;
  return 0;
}

// What is known of a source entry about to be copied.
enum class SourceType {
  Unknown,
  KnownRegular,  // a regular file by the folder's listing or a status query just made
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One copy of a file or a folder tree. Remembers the folders on the current copy path, so
// that a link back to one of them, or a target inside its own source, is not entered again.
class TreeCopy {
 public:
  // Copies the regular file `sourceName` (in `sourceFolder`) to `targetName`, with its
  // content, permission bits and times; an existing target is replaced only once the new
  // content is complete.
  void copyFile(int sourceFolder, const char* sourceName, int targetFolder, const char* targetName,
                const CopyPaths& paths, SourceType type = SourceType::Unknown) {
    struct stat status;
    // Checked before opening: opening a device can have effects of its own.
    if (type != SourceType::KnownRegular) {
      if (::fstatat(sourceFolder, sourceName, &status, 0) != 0) RaiseCopy(paths, errno);
      if (!S_ISREG(status.st_mode)) RaiseCopy(paths, "not a regular file");
    }
    FileDescriptor in(
        ::openat(sourceFolder, sourceName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid()) RaiseCopy(paths, errno);
    if (::fstat(in.get(), &status) != 0) RaiseCopy(paths, errno);
    if (!S_ISREG(status.st_mode)) RaiseCopy(paths, "not a regular file");

    // A target that does not exist yet is written in place: there is no good copy to keep
    // whole, and a run killed half-way leaves a file whose time, set last, differs from the
    // source's, so the next run replaces it.
    const std::optional<mode_t> exactMode = ExactCreationMode(status);
    FileDescriptor created(::openat(targetFolder, targetName,
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    exactMode.value_or(0600)));
    if (created.valid()) {
      TemporaryFile unfinished(targetFolder, targetName);
      const Permissions permissions = exactMode ? Permissions::AlreadySet : Permissions::ToSet;
      if (const int error =
              WriteCopy(in.get(), status, std::move(created), kernelCopies_, permissions)) {
        RaiseCopy(paths, error);
      }
      unfinished.keep();
      return;
    }
    if (errno != EEXIST) RaiseCopy(paths, errno);

    struct stat existing;
    if (::fstatat(targetFolder, targetName, &existing, 0) == 0) {
      if (SameFile(existing, status)) RaiseCopy(paths, "source and target are the same file");
      if (S_ISDIR(existing.st_mode)) RaiseCopy(paths, EISDIR);
    }

    std::string temporaryName;
    FileDescriptor out(CreateTemporaryFile(targetFolder, targetName, temporaryName));
    if (!out.valid()) RaiseCopy(paths, errno);
    TemporaryFile temporary(targetFolder, std::move(temporaryName));
    if (const int error = WriteCopy(in.get(), status, std::move(out), kernelCopies_)) {
      RaiseCopy(paths, error);
    }
    if (::renameat(targetFolder, temporary.name(), targetFolder, targetName) != 0) {
      RaiseCopy(paths, errno);
    }
    temporary.keep();
  }

  // Copies the folder `sourceName` (in `sourceFolder`) and everything below it into
  // `targetName`, creating the target folder when missing.
  void copyFolder(int sourceFolder, const char* sourceName, int targetFolder,
                  const char* targetName, const CopyPaths& paths) {
    FileDescriptor source(
        ::openat(sourceFolder, sourceName, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    if (!source.valid()) RaiseCopy(paths, errno);
    struct stat sourceStatus;
    if (::fstat(source.get(), &sourceStatus) != 0) RaiseCopy(paths, errno);
    if (isOnCopyPath(sourceStatus)) return;

    const bool created = ::mkdirat(targetFolder, targetName, 0700) == 0;
    if (!created && errno != EEXIST) RaiseCopy(paths, errno);
    FileDescriptor target(
        ::openat(targetFolder, targetName, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    if (!target.valid()) RaiseCopy(paths, errno);
    // The owner keeps full access to a new folder whatever the source says: a read-only
    // copy could neither be filled now nor brought up to date by a later run.
    if (created && ::fchmod(target.get(), (sourceStatus.st_mode & 07777) | S_IRWXU) != 0) {
      RaiseCopy(paths, errno);
    }
    struct stat targetStatus;
    if (::fstat(target.get(), &targetStatus) != 0) RaiseCopy(paths, errno);

    std::vector<FolderEntry> entries;
    if (const int error = ReadEntries(source.get(), entries)) RaiseCopy(paths, error);
    onCopyPath_.push_back(sourceStatus);
    onCopyPath_.push_back(targetStatus);
    for (const FolderEntry& entry : entries) {
      const CopyPaths childPaths = paths.child(entry.name);
      const char* name = entry.name.c_str();
      // The listing's type spares a status query for plain files and folders; links and
      // entries of unknown type are looked at first.
      if (entry.type == DT_REG) {
        copyFile(source.get(), name, target.get(), name, childPaths, SourceType::KnownRegular);
        continue;
      }
      struct stat status;
      if (entry.type != DT_DIR && ::fstatat(source.get(), name, &status, 0) != 0) {
        RaiseCopy(childPaths, errno);
      }
      if (entry.type == DT_DIR || S_ISDIR(status.st_mode)) {
        copyFolder(source.get(), name, target.get(), name, childPaths);
      } else {
        copyFile(source.get(), name, target.get(), name, childPaths);
      }
    }
    onCopyPath_.resize(onCopyPath_.size() - 2);
  }

 private:
  bool isOnCopyPath(const struct stat& folder) const {
    for (const struct stat& other : onCopyPath_) {
      if (SameFile(folder, other)) return true;
    }
    return false;
  }

  std::vector<struct stat> onCopyPath_;
  bool kernelCopies_ = true;  // whether copy_file_range is worth trying for the next file
};

// --- Removal -----------------------------------------------------------------------------

// Removes everything inside the folder `name` of `parent` (not the folder itself), never
// following a link. Entries that vanish meanwhile are no error.
void RemoveContents(int parent, const char* name, const std::u16string& path) {
  FileDescriptor folder(
      ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ENOENT) return;
    throw SystemError("remove_all", path, errno);
  }
  std::vector<FolderEntry> entries;
  if (const int error = ReadEntries(folder.get(), entries)) {
    throw SystemError("remove_all", path, error);
  }
  for (const FolderEntry& entry : entries) {
    const char* child = entry.name.c_str();
    bool isFolder = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      struct stat status;
      if (::fstatat(folder.get(), child, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        isFolder = S_ISDIR(status.st_mode);
      }
    }
    if (!isFolder && ::unlinkat(folder.get(), child, 0) == 0) continue;
    if (!isFolder && errno != EISDIR) {
      if (errno == ENOENT) continue;
      throw SystemError("remove_all", JoinPath(path, FromNative(entry.name)), errno);
    }
    const std::u16string childPath = JoinPath(path, FromNative(entry.name));
    RemoveContents(folder.get(), child, childPath);
    if (::unlinkat(folder.get(), child, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      throw SystemError("remove_all", childPath, errno);
    }
  }
}

// --- Log output and lock -----------------------------------------------------------------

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

 private:
  static constexpr std::size_t kFlushSize = 64 * 1024;
  FileDescriptor fd_;
  std::string pending_;
};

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
  // survives the power cut as well as its content.
  void writeNote(std::string_view text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t written =
          ::pwrite(fd_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw SystemError("lock_note", folderPath_, errno);
      done += static_cast<std::size_t>(written);
    }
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

// --- Changed files -----------------------------------------------------------------------

std::int64_t TicksSince1970(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kTicksPerSecond + time.tv_nsec / 100;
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

// --- The platform ------------------------------------------------------------------------

void EnsureTimeZoneRead() {
  static std::once_flag once;
  std::call_once(once, [] { ::tzset(); });
}

class PosixPlatform final : public Platform {
 public:
  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override {
    const NativePath native(path);
    if (!native.valid) return std::nullopt;
    const AtPath at(native.text);
    if (!at.ok()) return std::nullopt;
    struct stat status;
    if (::fstatat(at.folder(), at.name(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    const bool isLink = S_ISLNK(status.st_mode);
    if (isLink && ::fstatat(at.folder(), at.name(), &status, 0) != 0) return std::nullopt;
    return AttributesOf(status, isLink);
  }

  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    const NativePath native(folder);
    if (!native.valid) return Failure(EINVAL);
    const AtPath at(native.text);
    if (!at.ok()) return Failure(errno);
    const int fd = ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Failure(errno);
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      const int error = errno;
      ::close(fd);
      return Failure(error);
    }
    ListingResult result;
    EntryInfo entry;
    std::u16string decoded;
    struct stat status;
    for (;;) {
      errno = 0;
      const dirent* found = ::readdir(stream);
      if (found == nullptr) {
        if (errno != 0) result = Failure(errno);
        break;
      }
      const char* name = found->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      bool isLink = false;
      if (const int error = StatusOf(fd, name, found->d_type, status, isLink)) {
        if (error == ENOENT) continue;  // removed since the folder was read
        result = Failure(error);
        break;
      }
      // Decoded into a reused buffer, then copied: a string built fresh holds exactly its
      // length, while one grown in place rounds its capacity up, which a scan keeping millions
      // of names pays in memory.
      decoded.clear();
      AppendFromNative(name, decoded);
      entry.name = std::u16string(decoded);
      Describe(status, isLink, entry);
      onEntry(std::move(entry));
    }
    ::closedir(stream);
    return result;
  }

  std::optional<FolderIdentity> folderIdentity(const std::u16string& path) override {
    const NativePath native(path);
    if (!native.valid) return std::nullopt;
    const AtPath at(native.text);
    struct stat status;
    if (!at.ok() || ::fstatat(at.folder(), at.name(), &status, 0) != 0) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(status.st_dev),
                          static_cast<std::uint64_t>(status.st_ino)};
  }

  std::optional<std::u16string> resolvedPath(const std::u16string& path) override {
    const NativePath native(path);
    if (!native.valid) return std::nullopt;
    char* resolved = ::realpath(native.text.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::u16string result(kLocalPrefix);
    AppendFromNative(resolved, result);
    std::free(resolved);
    return result;
  }

  void createFolder(const std::u16string& path) override {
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

  void createFolders(const std::u16string& path) override {
    const NativePath native = Native("create_directories", path);
    if (const int error = CreateFolders(native.text)) {
      throw SystemError("create_directories", path, error);
    }
  }

  bool exists(const std::u16string& path) override {
    const NativePath native = Native("exists", path);
    const AtPath at(native.text);
    struct stat status;
    if (at.ok() && ::fstatat(at.folder(), at.name(), &status, 0) == 0) return true;
    if (IsNotFound(errno)) return false;
    throw SystemError("exists", path, errno);
  }

  void copyRecursive(const std::u16string& source, const std::u16string& target) override {
    CopyPaths paths{source, target};
    const NativePath nativeSource(source);
    const NativePath nativeTarget(target);
    if (!nativeSource.valid || !nativeTarget.valid) RaiseCopy(paths, EINVAL);
    const AtPath from(nativeSource.text);
    if (!from.ok()) RaiseCopy(paths, errno);
    struct stat status;
    if (::fstatat(from.folder(), from.name(), &status, 0) != 0) RaiseCopy(paths, errno);

    TreeCopy copy;
    if (S_ISDIR(status.st_mode)) {
      const AtPath to(nativeTarget.text);
      if (!to.ok()) RaiseCopy(paths, errno);
      copy.copyFolder(from.folder(), from.name(), to.folder(), to.name(), paths);
      return;
    }
    std::string targetText = nativeTarget.text;
    if (IsFolder(targetText)) {
      const std::string_view sourceText = nativeSource.text;
      const std::string_view name = sourceText.substr(sourceText.rfind('/') + 1);
      targetText += '/';
      targetText += name;
      paths.target = JoinPath(target, FromNative(name));
    }
    const AtPath to(targetText);
    if (!to.ok()) RaiseCopy(paths, errno);
    copy.copyFile(from.folder(), from.name(), to.folder(), to.name(), paths,
                  S_ISREG(status.st_mode) ? SourceType::KnownRegular : SourceType::Unknown);
  }

  void copySingleFile(const std::u16string& source, const std::u16string& target) override {
    const CopyPaths paths{source, target};
    const NativePath nativeSource(source);
    const NativePath nativeTarget(target);
    if (!nativeSource.valid || !nativeTarget.valid) RaiseCopyFile(paths, EINVAL);
    const AtPath from(nativeSource.text);
    if (!from.ok()) RaiseCopyFile(paths, errno);
    const AtPath to(nativeTarget.text);
    if (!to.ok()) RaiseCopyFile(paths, errno);
    try {
      TreeCopy().copyFile(from.folder(), from.name(), to.folder(), to.name(), paths);
    } catch (const FileSystemError& error) {
      throw FileSystemError("copy_file", source, target, error.reason());
    }
  }

  void rename(const std::u16string& from, const std::u16string& to) override {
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
      copyRecursive(from, to);
      removeAll(from);
    } catch (const FileSystemError& error) {
      throw FileSystemError("rename", from, to, error.reason());
    }
  }

  void removeAll(const std::u16string& path) override {
    const NativePath native = Native("remove_all", path);
    const AtPath at(native.text);
    if (!at.ok()) {
      if (IsNotFound(errno)) return;
      throw SystemError("remove_all", path, errno);
    }
    struct stat status;
    if (::fstatat(at.folder(), at.name(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (IsNotFound(errno)) return;
      throw SystemError("remove_all", path, errno);
    }
    if (S_ISDIR(status.st_mode)) {
      RemoveContents(at.folder(), at.name(), path);
      if (::unlinkat(at.folder(), at.name(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
    } else if (::unlinkat(at.folder(), at.name(), 0) == 0 || errno == ENOENT) {
      return;
    }
    throw SystemError("remove_all", path, errno);
  }

  void removeFile(const std::u16string& path) override {
    const NativePath native = Native("remove", path);
    const AtPath at(native.text);
    if (at.ok() && ::unlinkat(at.folder(), at.name(), 0) == 0) return;
    if (IsNotFound(errno)) return;
    throw SystemError("remove", path, errno);
  }

  void syncFileSystemOf(const std::u16string& folder) override {
    const NativePath native = Native("sync", folder);
    const AtPath at = Reach("sync", folder, native);
    FileDescriptor fd(
        ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || ::syncfs(fd.get()) != 0) throw SystemError("sync", folder, errno);
  }

  std::vector<std::u16string> filesChangedSince(const std::u16string& folder,
                                                std::int64_t ticks) override {
    const NativePath native = Native("changed_files", folder);
    const AtPath at = Reach("changed_files", folder, native);
    FileDescriptor fd(
        ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) throw SystemError("changed_files", folder, errno);
    std::vector<std::u16string> found;
    FindChangedFiles(fd.get(), u"", ticks, found);
    return found;
  }

  std::u16string temporaryLogFolder(std::u16string_view name) override {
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

  std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) override {
    const NativePath native(path);
    if (!native.valid) return nullptr;
    const AtPath at(native.text);
    if (!at.ok()) return nullptr;
    const int fd = ::openat(at.folder(), at.name(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::make_unique<FileLogOutput>(fd);
  }

  std::int64_t clockTicks() override {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kTicksPerSecond + now.tv_nsec / 100;
  }

  std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) override {
    EnsureTimeZoneRead();
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    struct tm local;
    if (::localtime_r(&time, &local) == nullptr) return 0;
    return static_cast<std::int32_t>(local.tm_gmtoff / 60);
  }

  void writeStdout(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }

  void flushStdout() override { std::fflush(stdout); }

  std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder) override {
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
    const AtPath folderAt(native.text);
    FileDescriptor folderFd(
        folderAt.ok() ? ::openat(folderAt.folder(), folderAt.name(),
                                 O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC)
                      : -1);
    if (!folderFd.valid()) throw SystemError("lock", folder, errno);
    return std::make_unique<FileFolderLock>(fd.release(), folderFd.release(), folder);
  }

  void writeFile(const std::u16string& path, std::string_view bytes) override {
    const NativePath native = Native("write_file", path);
    const AtPath at = Reach("write_file", path, native);
    FileDescriptor fd(
        ::openat(at.folder(), at.name(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) throw SystemError("write_file", path, errno);
    if (const int error = WriteAll(fd.get(), bytes.data(), bytes.size())) {
      throw SystemError("write_file", path, error);
    }
    if (::close(fd.release()) != 0) throw SystemError("write_file", path, errno);
  }

  std::string readFile(const std::u16string& path) override {
    const NativePath native = Native("read_file", path);
    const AtPath at = Reach("read_file", path, native);
    FileDescriptor fd(::openat(at.folder(), at.name(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) throw SystemError("read_file", path, errno);
    std::string content;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw SystemError("read_file", path, errno);
      if (got == 0) return content;
      content.append(buffer, static_cast<std::size_t>(got));
    }
  }

  void setLastWriteTime(const std::u16string& path, std::int64_t ticksSince1601) override {
    const NativePath native = Native("set_time", path);
    const AtPath at = Reach("set_time", path, native);
    std::int64_t seconds = ticksSince1601 / kTicksPerSecond;
    std::int64_t rest = ticksSince1601 % kTicksPerSecond;
    if (rest < 0) --seconds, rest += kTicksPerSecond;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<std::time_t>(seconds - kSecondsFrom1601To1970);
    times[1].tv_nsec = static_cast<long>(rest * 100);
    if (::utimensat(at.folder(), at.name(), times, 0) != 0) {
      throw SystemError("set_time", path, errno);
    }
  }

 private:
  static ListingResult Failure(int error) {
    if (IsNotFound(error)) return {ListingStatus::Missing, {}};
    return {ListingStatus::Failed, ReasonOf(error)};
  }

  [[noreturn]] static void RaiseCopyFile(const CopyPaths& paths, int error) {
    throw SystemError("copy_file", paths.source, error, paths.target);
  }

  static bool IsFolder(const std::string& path) {
    const AtPath at(path);
    struct stat status;
    return at.ok() && ::fstatat(at.folder(), at.name(), &status, 0) == 0 && S_ISDIR(status.st_mode);
  }

  static NativePath Native(const char* operation, const std::u16string& path) {
    NativePath native(path);
    if (!native.valid) throw SystemError(operation, path, EINVAL);
    return native;
  }

  static AtPath Reach(const char* operation, const std::u16string& path, const NativePath& native) {
    AtPath at(native.text);
    if (!at.ok()) throw SystemError(operation, path, errno);
    return at;
  }

  // Creates the folder `path` with access for its owner only, and its missing parents (with
  // the usual access); an existing folder is left as it is. Returns an errno value.
  static int CreatePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
    if (errno != ENOENT) return errno;
    const std::size_t slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos) return ENOENT;
    if (const int error = CreateFolders(path.substr(0, slash))) return error;
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
    return errno;
  }

  // Creates the folder `path` and its missing parents; returns an errno value.
  static int CreateFolders(const std::string& path) {
    const int error = MakeFolder(path);
    if (error != ENOENT) return error;
    const std::size_t end = path.find_last_not_of('/');
    const std::size_t slash = end == std::string::npos ? end : path.rfind('/', end);
    if (slash == std::string::npos) return error;
    const std::size_t parentEnd = path.find_last_not_of('/', slash);
    if (parentEnd == std::string::npos) return error;  // the parent is the root
    if (const int parentError = CreateFolders(path.substr(0, parentEnd + 1))) return parentError;
    return MakeFolder(path);
  }

  // Creates one folder; an existing folder is no error. Returns an errno value.
  static int MakeFolder(const std::string& path) {
    const AtPath at(path);
    if (!at.ok()) return errno;
    if (::mkdirat(at.folder(), at.name(), 0777) == 0) return 0;
    const int error = errno;
    struct stat status;
    if (error == EEXIST && ::fstatat(at.folder(), at.name(), &status, 0) == 0 &&
        S_ISDIR(status.st_mode)) {
      return 0;
    }
    return error;
  }
};

}  // namespace

Platform& NativePlatform() {
  static PosixPlatform platform;
  return platform;
}

char ConsoleByteOf(char16_t unit) { return ConsoleByteFromTable(unit); }

std::vector<std::u16string> ArgumentsFromNative(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(FromNative(argv[i]));
  return arguments;
}

}  // namespace tessaleaf
