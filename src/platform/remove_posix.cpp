// Removing files and folder trees on POSIX, never following a link.
#include "platform/posix_internal.h"

#include <dirent.h>

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

// Removes the files and links of the open folder `folder` (never following a link) and
// appends the names of its sub-folders to `folders`. Entries that vanish meanwhile are no
// error. Returns an errno value, with `failed` naming the entry that could not be removed
// (empty when the folder itself could not be read).
int RemoveFilesOf(int folder, std::vector<std::string>& folders, std::string& failed) {
  // A read-only folder is emptied like any other: it goes anyway, and only its owner's write
  // permission stood in the way of removing its entries.
  struct stat status;
  if (::fstat(folder, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmod(folder, (status.st_mode & 07777) | S_IRWXU);
  }
  std::vector<FolderEntry> entries;
  if (const int error = ReadEntries(folder, entries)) return error;
  for (FolderEntry& entry : entries) {
    const char* name = entry.name.c_str();
    bool isFolder = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      struct stat status;
      if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        isFolder = S_ISDIR(status.st_mode);
      }
    }
    if (!isFolder) {
      if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR) {
        failed = std::move(entry.name);
        return errno;
      }
    }
    folders.push_back(std::move(entry.name));
  }
  return 0;
}

// Removes everything inside the open folder `top` (not the folder itself), never following a
// link, without recursion and with one folder open at a time: each sub-folder is reached
// from its parent by name, and the parent again by "..", checked against the identity it had
// on the way down. Each level keeps only the names of its sub-folders still to remove, so a
// tree of any depth is removed in time and memory that grow with its size. Raises
// FileSystemError "remove_all" naming the first entry that could not be removed.
void RemoveContents(FileDescriptor top, const std::u16string& path) {
  struct Level {
    std::string name;   // the folder's name in its parent; empty for `top`
    dev_t parentDevice = 0;
    ino_t parentInode = 0;
    std::vector<std::string> folders;  // sub-folders still to remove
  };
  std::vector<Level> levels(1);
  FileDescriptor current = std::move(top);
  // The path of the current folder, or of `name` inside it; built only for an error.
  const auto pathOf = [&](std::string_view name) {
    std::u16string result = path;
    for (std::size_t i = 1; i < levels.size(); ++i) result = JoinPath(result, FromNative(levels[i].name));
    return name.empty() ? result : JoinPath(result, FromNative(name));
  };
  const auto emptyCurrent = [&] {
    std::string failed;
    if (const int error = RemoveFilesOf(current.get(), levels.back().folders, failed)) {
      throw SystemError("remove_all", pathOf(failed), error);
    }
  };
  emptyCurrent();
  for (;;) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      std::string name = std::move(level.folders.back());
      level.folders.pop_back();
      struct stat here;
      if (::fstat(current.get(), &here) != 0) throw SystemError("remove_all", pathOf({}), errno);
      FileDescriptor child(::openat(current.get(), name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
      if (!child.valid()) {
        if (errno == ENOENT) continue;
        // Replaced by a file or link since it was listed: removed as such.
        if ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(current.get(), name.c_str(), 0) == 0) {
          continue;
        }
        throw SystemError("remove_all", pathOf(name), errno);
      }
      levels.push_back(Level{std::move(name), here.st_dev, here.st_ino, {}});
      current = std::move(child);
      emptyCurrent();
      continue;
    }
    if (levels.size() == 1) return;
    FileDescriptor parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!parent.valid() || ::fstat(parent.get(), &status) != 0) {
      throw SystemError("remove_all", pathOf({}), errno);
    }
    if (status.st_dev != level.parentDevice || status.st_ino != level.parentInode) {
      // Moved elsewhere while it was being emptied: going on would remove the wrong entries.
      throw FileSystemError("remove_all", pathOf({}), "moved while it was being removed");
    }
    const std::string name = std::move(level.name);
    levels.pop_back();
    current = std::move(parent);
    if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      throw SystemError("remove_all", pathOf(name), errno);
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
    FileDescriptor folder(::openat(at.folder(), at.name(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!folder.valid()) {
      if (errno == ENOENT) return;
      throw SystemError("remove_all", path, errno);
    }
    RemoveContents(std::move(folder), path);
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
