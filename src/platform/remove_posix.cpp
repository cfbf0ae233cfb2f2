// Removing files and folder trees on POSIX, never following a link.
#include "platform/posix_internal.h"

#include <dirent.h>

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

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

}  // namespace

void PosixPlatform::removeAll(const std::u16string& path) {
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

void PosixPlatform::removeFile(const std::u16string& path) {
  const NativePath native = Native("remove", path);
  const AtPath at(native.text);
  if (at.ok() && ::unlinkat(at.folder(), at.name(), 0) == 0) return;
  if (IsNotFound(errno)) return;
  throw SystemError("remove", path, errno);
}

}  // namespace detail
}  // namespace tessaleaf
