// Copying files and folder trees on POSIX: content through the kernel where it can, a
// replaced file only once its new content is complete, permission bits and times kept.
#include "platform/posix_internal.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "paths/text.h"
#include "platform/content_hash.h"
#include "platform/tree_copy.h"

namespace tessaleaf {
namespace detail {
namespace {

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

// Reads `size` bytes of `in` from `offset` and writes them to `out` at the same place, passing
// them to `hasher` and telling `sink` of each piece. Returns an errno value; a file that
// ends early leaves `copied` short of `size`.
int CopyRange(int in, int out, off_t offset, off_t size, ContentHasher& hasher, CopySink& sink,
              off_t& copied) {
  static thread_local std::vector<char> buffer(1 << 20);
  copied = 0;
  while (copied < size) {
    const std::size_t step = static_cast<std::size_t>(
        std::min<off_t>(size - copied, static_cast<off_t>(buffer.size())));
    const ssize_t got = ::pread(in, buffer.data(), step, offset + copied);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
      const ssize_t put = ::pwrite(out, buffer.data() + written,
                                   static_cast<std::size_t>(got) - written,
                                   offset + copied + static_cast<off_t>(written));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += static_cast<std::size_t>(put);
    }
    copied += got;
    sink.copiedBytes(static_cast<std::uint64_t>(got));
  }
  return 0;
}

// Hashes `size` zero bytes: a hole of a sparse file reads as zeros.
void HashZeros(ContentHasher& hasher, off_t size) {
  static const std::vector<char> zeros(1 << 16, 0);
  while (size > 0) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<off_t>(size, static_cast<off_t>(zeros.size())));
    hasher.update(zeros.data(), step);
    size -= static_cast<off_t>(step);
  }
}

// The copy of `size` bytes that a sink hears: every byte passes through the program, which
// hashes it. A file with fewer blocks than its size (sparse) keeps its holes: only the parts
// SEEK_DATA finds are written, the rest is left unwritten and read as zeros. `copied` is how
// many bytes the copy holds (less than `size` when the file shrank while it was read).
int HashingCopy(int in, int out, off_t size, std::int64_t blocks, ContentHasher& hasher,
                CopySink& sink, off_t& copied) {
  copied = 0;
  const bool sparse = blocks * 512 < size;
  if (!sparse) return CopyRange(in, out, 0, size, hasher, sink, copied);
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) data = size;  // a hole up to the end
    if (data < 0) {
      // No hole information here: the rest is copied byte for byte.
      off_t rest = 0;
      const int error = CopyRange(in, out, at, size - at, hasher, sink, rest);
      copied = at + rest;
      return error;
    }
    data = std::min(data, size);
    HashZeros(hasher, data - at);
    at = data;
    if (at >= size) break;
    off_t hole = ::lseek(in, at, SEEK_HOLE);
    if (hole < 0) hole = size;
    hole = std::min(hole, size);
    off_t got = 0;
    if (const int error = CopyRange(in, out, at, hole - at, hasher, sink, got)) return error;
    at += got;
    if (got < hole - data) {
      copied = at;
      return 0;
    }
  }
  // The last hole is made by the size alone.
  if (::ftruncate(out, size) != 0) return errno;
  copied = size;
  return 0;
}

// Copies the rest of `in` to `out`; returns an errno value. `size` is the size `in` had when
// opened, from its status: the copy takes no more than that and ends there, without a last
// call to find the end (a file that grows meanwhile is read again, see CheckUnchanged); a
// file of size 0 is copied empty, whatever it gives when read: a file that lies about its
// size (/proc/self/pagemap says 0) could otherwise fill the store's disk.
// `kernelCopies` is cleared when the kernel cannot copy between the two file systems, so
// that the files after this one are not offered to it again.
int CopyContent(int in, int out, off_t size, bool& kernelCopies) {
  constexpr off_t kLargestStep = 1 << 30;
  if (size <= 0) return 0;
  bool kernelCopied = false;
  off_t total = 0;
  while (kernelCopies) {
    const off_t step = std::min(size - total, kLargestStep);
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
    const std::size_t step =
        static_cast<std::size_t>(std::min<off_t>(size - total, static_cast<off_t>(buffer.size())));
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
  // The suffix platform.h names, in native bytes (it is ASCII).
  static const std::string kTemporarySuffix(kTemporaryCopySuffix.begin(),
                                            kTemporaryCopySuffix.end());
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
// other file that the source lacks. Created with `mode` (which the creation mask must leave
// whole, see ExactCreationMode), else owner-only until the copy sets its bits.
int CreateTemporaryFile(int folder, std::string_view target, std::string& name,
                        mode_t mode = 0600) {
  constexpr int kNameAttempts = 100;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = TemporaryNameFor(target, attempt);
    const int fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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

// Not an errno value: what WriteCopy returns when its source changed while it was read.
constexpr int kSourceChanged = -1;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the source open as `in`, whose status was `before` when its copy began, still has
// that size and those times. The change time catches a rewrite whose author put the
// last-write time back, which no program can do for the change time. Returns 0,
// kSourceChanged or an errno value.
int CheckUnchanged(int in, const struct stat& before) {
  struct stat after;
  if (::fstat(in, &after) != 0) return errno;
  const bool same = before.st_size == after.st_size && SameTime(before.st_mtim, after.st_mtim) &&
                    SameTime(before.st_ctim, after.st_ctim);
  return same ? 0 : kSourceChanged;
}

// Whether a new file already has the permission bits its copy needs.
enum class Permissions { ToSet, AlreadySet };

// Fills the new file `out` with the content of `in`, whose status is `status`, then gives it
// the permission bits (unless `permissions` says it has them) and times of `in`, the
// last-write time last; closes it. Returns an errno value, or kSourceChanged (and gives `out`
// no time) when `in` no longer has that status once read. `kernelCopies` as for CopyContent.
// With a sink, the bytes pass through the program, which tells it each piece, and are hashed:
// `written` then holds what the copy holds.
struct WrittenContent {
  std::uint64_t size = 0;
  ContentHash hash;
};

int WriteCopy(int in, const struct stat& status, FileDescriptor out, bool& kernelCopies,
              Permissions permissions, CopySink* sink, WrittenContent& written) {
  if (sink != nullptr) {
    ContentHasher hasher;
    off_t copied = 0;
    if (const int error =
            HashingCopy(in, out.get(), status.st_size, static_cast<std::int64_t>(status.st_blocks),
                        hasher, *sink, copied)) {
      return error;
    }
    written = WrittenContent{static_cast<std::uint64_t>(copied), hasher.digest()};
  } else if (const int error = CopyContent(in, out.get(), status.st_size, kernelCopies)) {
    return error;
  }
  if (const int error = CheckUnchanged(in, status)) return error;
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
  // Every file copied is told to `sink`, when given.
  explicit TreeCopy(CopySink* sink) : sink_(sink) {}

  // Copies the regular file `sourceName` (in `sourceFolder`) to `targetName`, with its
  // content, permission bits and times; an existing target is replaced only once the new
  // content is complete, a new one as `write` says. A source that changes while it is read is
  // read again, up to kCopyAttempts times in all.
  void copyFile(int sourceFolder, const char* sourceName, int targetFolder, const char* targetName,
                const CopyPaths& paths, SourceType type = SourceType::Unknown,
                CopyWrite write = CopyWrite::InPlaceWhenNew) {
    for (int attempt = 1;; ++attempt) {
      if (copyFileOnce(sourceFolder, sourceName, targetFolder, targetName, paths, type, write) ==
          Attempt::Copied) {
        return;
      }
      if (attempt == kCopyAttempts) RaiseCopy(paths, kChangedWhileCopied);
    }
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
  enum class Attempt { Copied, SourceChanged };

  // One attempt of copyFile: its copy is left nowhere when the source changed while it was
  // read, nor when it fails (which raises).
  Attempt copyFileOnce(int sourceFolder, const char* sourceName, int targetFolder,
                       const char* targetName, const CopyPaths& paths, SourceType type,
                       CopyWrite write) {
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
    // source's; the run's record names it, so the next run copies it again, saving nothing.
    const std::optional<mode_t> exactMode = ExactCreationMode(status);
    FileDescriptor created;
    if (write == CopyWrite::InPlaceWhenNew) {
      created = FileDescriptor(::openat(targetFolder, targetName,
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        exactMode.value_or(0600)));
    } else {
      errno = EEXIST;  // written whole under a temporary name below, as a replacement is
    }
    if (created.valid()) {
      TemporaryFile unfinished(targetFolder, targetName);
      const Permissions permissions = exactMode ? Permissions::AlreadySet : Permissions::ToSet;
      WrittenContent written;
      const int error = WriteCopy(in.get(), status, std::move(created), kernelCopies_, permissions,
                                  sink_, written);
      if (error == kSourceChanged) return Attempt::SourceChanged;
      if (error != 0) RaiseCopy(paths, error);
      unfinished.keep();
      tellCopied(paths, written);
      return Attempt::Copied;
    }
    if (errno != EEXIST) RaiseCopy(paths, errno);

    struct stat existing;
    if (::fstatat(targetFolder, targetName, &existing, 0) == 0) {
      if (SameFile(existing, status)) RaiseCopy(paths, "source and target are the same file");
      if (S_ISDIR(existing.st_mode)) RaiseCopy(paths, EISDIR);
    }

    std::string temporaryName;
    // Created with its final bits where the creation mask allows: one call fewer per file.
    FileDescriptor out(
        CreateTemporaryFile(targetFolder, targetName, temporaryName, exactMode.value_or(0600)));
    if (!out.valid()) RaiseCopy(paths, errno);
    TemporaryFile temporary(targetFolder, std::move(temporaryName));
    WrittenContent written;
    const int error =
        WriteCopy(in.get(), status, std::move(out), kernelCopies_,
                  exactMode ? Permissions::AlreadySet : Permissions::ToSet, sink_, written);
    if (error == kSourceChanged) return Attempt::SourceChanged;
    if (error != 0) RaiseCopy(paths, error);
    if (::renameat(targetFolder, temporary.name(), targetFolder, targetName) != 0) {
      RaiseCopy(paths, errno);
    }
    temporary.keep();
    tellCopied(paths, written);
    return Attempt::Copied;
  }

  // Tells the sink, if any, of a file written whole at its target.
  void tellCopied(const CopyPaths& paths, const WrittenContent& written) {
    if (sink_ != nullptr) sink_->copiedFile(paths.target, written.size, written.hash);
  }

  bool isOnCopyPath(const struct stat& folder) const {
    for (const struct stat& other : onCopyPath_) {
      if (SameFile(folder, other)) return true;
    }
    return false;
  }

  CopySink* sink_;
  std::vector<struct stat> onCopyPath_;
  bool kernelCopies_ = true;  // whether copy_file_range is worth trying for the next file
};

[[noreturn]] void RaiseCopyFile(const CopyPaths& paths, int error) {
  throw SystemError("copy_file", paths.source, error, paths.target);
}

bool IsFolder(const std::string& path) {
  const AtPath at(path);
  struct stat status;
  return at.ok() && ::fstatat(at.folder(), at.name(), &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// What CopyTree does: a file or a folder tree, as tree_copy.h says.
void CopyEntry(const std::u16string& source, const std::u16string& target, CopySink* sink) {
  CopyPaths paths{source, target};
  const NativePath nativeSource(source);
  const NativePath nativeTarget(target);
  if (!nativeSource.valid || !nativeTarget.valid) RaiseCopy(paths, EINVAL);
  const AtPath from(nativeSource.text);
  if (!from.ok()) RaiseCopy(paths, errno);
  struct stat status;
  if (::fstatat(from.folder(), from.name(), &status, 0) != 0) RaiseCopy(paths, errno);

  TreeCopy copy(sink);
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

}  // namespace

void PosixPlatform::copySingleFile(const std::u16string& source, const std::u16string& target,
                                   CopyWrite write, CopySink* sink) {
  const CopyPaths paths{source, target};
  const NativePath nativeSource(source);
  const NativePath nativeTarget(target);
  if (!nativeSource.valid || !nativeTarget.valid) RaiseCopyFile(paths, EINVAL);
  const AtPath from(nativeSource.text);
  if (!from.ok()) RaiseCopyFile(paths, errno);
  const AtPath to(nativeTarget.text);
  if (!to.ok()) RaiseCopyFile(paths, errno);
  try {
    TreeCopy(sink).copyFile(from.folder(), from.name(), to.folder(), to.name(), paths,
                            SourceType::Unknown, write);
  } catch (const FileSystemError& error) {
    throw FileSystemError("copy_file", source, target, error.reason());
  }
}

void PosixPlatform::copyFiles(
    const std::u16string& sourceFolder, const std::u16string& targetFolder,
    std::span<const EntryInfo> files,
    const std::function<void(std::size_t, const FileSystemError&)>& onFailure, CopyWrite write,
    CopySink* sink) {
  // Both folders are opened once and every file is reached from them by its name alone: a
  // path walked from the root for each file would cost a first run most of its time.
  const NativePath nativeSource(sourceFolder);
  const NativePath nativeTarget(targetFolder);
  FileDescriptor source, target;
  if (nativeSource.valid && nativeTarget.valid) {
    const AtPath from(nativeSource.text);
    const AtPath to(nativeTarget.text);
    if (from.ok() && to.ok()) {
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
      source = FileDescriptor(::openat(from.folder(), from.name(), kFlags));
      target = FileDescriptor(::openat(to.folder(), to.name(), kFlags));
    }
  }
  if (!source.valid() || !target.valid()) {
    // Each file then fails (or not) with its own reason.
    CopyFilesOneByOne(*this, sourceFolder, targetFolder, files, onFailure, write, sink);
    return;
  }
  TreeCopy copy(sink);
  std::string name;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const EntryInfo& file = files[i];
    name.clear();
    const CopyPaths paths{JoinPath(sourceFolder, file.name), JoinPath(targetFolder, file.name)};
    try {
      if (!AppendNative(file.name, name)) RaiseCopyFile(paths, EINVAL);
      // The scan saw a regular file; a link is looked at again, as its target may have changed.
      const bool regular = (file.attributes & kAttributeReparsePoint) == 0;
      copy.copyFile(source.get(), name.c_str(), target.get(), name.c_str(), paths,
                    regular ? SourceType::KnownRegular : SourceType::Unknown, write);
    } catch (const FileSystemError& error) {
      onFailure(i, FileSystemError("copy_file", paths.source, paths.target, error.reason()));
    }
  }
}

}  // namespace detail

void CopyTree(const std::u16string& source, const std::u16string& target, CopySink* sink) {
  detail::CopyEntry(source, target, sink);
}

}  // namespace tessaleaf
