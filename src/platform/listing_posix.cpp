// Queries and folder listings on POSIX: attributes, entries, folder identity, resolved paths.
#include "platform/posix_internal.h"

#include <dirent.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdlib>

namespace tessaleaf {
namespace detail {
namespace {

FileTime FileTimeFrom(const struct timespec& time) {
  return FileTimeOf(
      ClockTime{static_cast<std::int64_t>(time.tv_sec) * kTicksPerSecond + time.tv_nsec / 100});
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
  entry.lastWriteTime = FileTimeFrom(status.st_mtim);
  entry.size = S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size);
}

// The status of `name` in `folder`, links followed, with whether it is a link. A link that
// leads nowhere (dangling, a loop, no access) gives its own status, and `followError` says why
// it could not be followed (0 when it could). Returns an errno value.
int StatusOf(int folder, const char* name, unsigned char type, struct stat& status, bool& isLink,
             int& followError) {
  followError = 0;
  isLink = type == DT_LNK;
  if (!isLink) {
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    isLink = S_ISLNK(status.st_mode);
    if (!isLink) return 0;
  }
  if (::fstatat(folder, name, &status, 0) == 0) return 0;
  followError = errno;
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  return errno;
}

// Whether the file system at the end of the link `name` describes the machine rather than
// holding files: /proc, /sys and their kin, where a file may claim any size and a folder
// leads everywhere. (A /dev on devtmpfs reports the type of any tmpfs and cannot be told
// apart; its devices are left out one by one.)
bool LeadsIntoSystemFileSystem(int folder, const char* name) {
  static constexpr unsigned long kSystemTypes[] = {
      0x9fa0,      // proc
      0x62656572,  // sysfs
      0x1cd1,      // devpts
      0x64626720,  // debugfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
      0x27e0eb,    // cgroup
      0x63677270,  // cgroup2
      0xcafe4a11,  // bpf
      0x6165676c,  // pstore
      0x62656570,  // configfs
      0xde5e81e4,  // efivarfs
      0x42494e4d,  // binfmt_misc
      0x19800202,  // mqueue
      0xf97cff8c,  // selinuxfs
      0x65735543,  // fusectl
  };
  const FileDescriptor target(::openat(folder, name, O_PATH | O_CLOEXEC));
  struct statfs system;
  if (!target.valid() || ::fstatfs(target.get(), &system) != 0) return false;
  const auto type = static_cast<unsigned long>(system.f_type) & 0xffffffffUL;
  return std::find(std::begin(kSystemTypes), std::end(kSystemTypes), type) !=
         std::end(kSystemTypes);
}

// What a listing tells about an entry beyond its status (see EntryNote).
EntryNote NoteOf(int folder, const char* name, const struct stat& status, bool isLink,
                 int followError) {
  if (isLink && followError != 0) {
    const bool missing = followError == ENOENT || followError == ENOTDIR || followError == ELOOP;
    return missing ? EntryNote::LinkTargetMissing : EntryNote::None;
  }
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return EntryNote::Special;
  if (isLink && LeadsIntoSystemFileSystem(folder, name)) return EntryNote::LinkIntoSystem;
  return EntryNote::None;
}

ListingResult Failure(int error) {
  if (IsNotFound(error)) return {ListingStatus::Missing, {}};
  return {ListingStatus::Failed, ReasonOf(error)};
}

// How much a listing tells of each entry.
enum class Detail {
  Full,                // every entry's status is read
  KindOfPlainEntries,  // plain files and folders by name and kind alone (see listFolderBrief)
};

// A plain file or folder as the folder's entry alone tells it, for a brief listing.
bool DescribeByType(unsigned char type, EntryInfo& entry) {
  if (type != DT_REG && type != DT_DIR) return false;
  entry.attributes = type == DT_DIR ? kAttributeDirectory : 0;
  entry.lastWriteTime = FileTime{};
  entry.size = 0;
  entry.note = EntryNote::None;
  return true;
}

ListingResult ListEntries(const std::u16string& folder,
                          const std::function<void(EntryInfo&&)>& onEntry, Detail detail) {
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
    const bool described =
        detail == Detail::KindOfPlainEntries && DescribeByType(found->d_type, entry);
    if (!described) {
      bool isLink = false;
      int followError = 0;
      if (const int error = StatusOf(fd, name, found->d_type, status, isLink, followError)) {
        if (error == ENOENT) continue;  // removed since the folder was read
        result = Failure(error);
        break;
      }
      Describe(status, isLink, entry);
      entry.note = NoteOf(fd, name, status, isLink, followError);
    }
    // Decoded into a reused buffer, then copied: a string built fresh holds exactly its
    // length, while one grown in place rounds its capacity up, which a scan keeping millions
    // of names pays in memory.
    decoded.clear();
    AppendFromNative(name, decoded);
    entry.name = std::u16string(decoded);
    onEntry(std::move(entry));
  }
  ::closedir(stream);
  return result;
}

}  // namespace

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

std::optional<std::uint32_t> PosixPlatform::attributesOf(const std::u16string& path) {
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

ListingResult PosixPlatform::listFolder(const std::u16string& folder,
                                        const std::function<void(EntryInfo&&)>& onEntry) {
  return ListEntries(folder, onEntry, Detail::Full);
}

ListingResult PosixPlatform::listFolderBrief(const std::u16string& folder,
                                             const std::function<void(EntryInfo&&)>& onEntry) {
  return ListEntries(folder, onEntry, Detail::KindOfPlainEntries);
}

std::optional<FolderIdentity> PosixPlatform::folderIdentity(const std::u16string& path) {
  const NativePath native(path);
  if (!native.valid) return std::nullopt;
  const AtPath at(native.text);
  struct stat status;
  if (!at.ok() || ::fstatat(at.folder(), at.name(), &status, 0) != 0) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

// The kernel reads relative paths and ".." itself, through links, which text alone cannot.
std::u16string PosixPlatform::fullPath(const std::u16string& path) { return path; }

std::optional<std::u16string> PosixPlatform::resolvedPath(const std::u16string& path) {
  const NativePath native(path);
  if (!native.valid) return std::nullopt;
  char* resolved = ::realpath(native.text.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::u16string result(kLocalPrefix);
  AppendFromNative(resolved, result);
  std::free(resolved);
  return result;
}

}  // namespace detail
}  // namespace tessaleaf
