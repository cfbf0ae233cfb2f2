// Copying files and folder trees on Windows, a folder reached again while it is being copied
// not entered again.
#include "platform/windows_internal.h"

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

// The attributes that stop CopyFileW from replacing a file.
constexpr DWORD kReplaceBlockers =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What a mirror entry takes over from its source: never the reparse point, nor anything else
// the file system decides by itself (compression, encryption).
constexpr DWORD kAttributesKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// `attributes` without those that stop a replacement; never 0, which SetFileAttributesW
// would not take.
DWORD PlainAttributes(DWORD attributes) {
  const DWORD plain = attributes & ~kReplaceBlockers;
  return plain != 0 ? plain : FILE_ATTRIBUTE_NORMAL;
}

std::u16string LastElement(const std::u16string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == kSeparator) --end;
  const std::size_t start = path.find_last_of(kSeparator, end == 0 ? 0 : end - 1);
  return path.substr(start == std::u16string::npos ? 0 : start + 1,
                     end - (start == std::u16string::npos ? 0 : start + 1));
}

// One recursive copy. Each failure is reported with the source and target of the entry that
// failed, which are the caller's paths when the copy stops at its top.
class TreeCopy {
 public:
  void copyEntry(const std::u16string& source, const std::u16string& target) {
    const auto information = FollowedInformation(source);
    if (!information) throw LastError("copy", source, target);
    if (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      copyFolder(source, target, *information);
    } else {
      copyFile(source, target, information->dwFileAttributes);
    }
  }

 private:
  static void copyFile(const std::u16string& source, const std::u16string& target,
                       DWORD sourceAttributes) {
    const std::u16string destination =
        IsFolder(target) ? JoinPath(target, LastElement(source)) : target;
    // CopyFileW refuses to replace a read-only file, and a hidden or system one unless the
    // source is so too ("Access is denied."). The copy gives the file its source's
    // attributes again.
    const DWORD attributes = GetFileAttributesW(Wide(destination));
    const bool cleared = attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                         (attributes & kReplaceBlockers) != 0 &&
                         SetFileAttributesW(Wide(destination), PlainAttributes(attributes));
    if (!CopyFileW(Wide(source), Wide(destination), FALSE)) {
      const DWORD code = GetLastError();
      if (cleared) SetFileAttributesW(Wide(destination), attributes);
      throw ErrorFromCode(code, "copy", source, target);
    }
    // Wine's CopyFileW leaves them out.
    if (sourceAttributes & kReplaceBlockers) {
      SetFileAttributesW(Wide(destination), sourceAttributes & kAttributesKept);
    }
  }

  void copyFolder(const std::u16string& source, const std::u16string& target,
                  const BY_HANDLE_FILE_INFORMATION& information) {
    // A link back to a folder that is being copied, or a target inside the source, would
    // otherwise be copied without end.
    const FolderIdentity sourceIdentity = IdentityOf(information);
    if (isOnCopyPath(sourceIdentity)) return;
    // Not CreateDirectoryExW with the source folder as template: where the source folder is
    // a junction or a link, the new folder would be one too, aimed at the live data. A mirror
    // folder is always a plain folder; it takes the source folder's attributes once it is
    // filled.
    bool created = false;
    if (!IsFolder(target)) {
      created = CreateDirectoryW(Wide(target), nullptr) != 0;
      if (!created) {
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS || !IsFolder(target)) {
          throw ErrorFromCode(code, "copy", source, target);
        }
      }
    }
    const auto targetInformation = FollowedInformation(target);
    if (!targetInformation) throw LastError("copy", source, target);

    const std::vector<FoundEntry> entries = EntriesOf(source, "copy", source, target);
    onCopyPath_.push_back(sourceIdentity);
    onCopyPath_.push_back(IdentityOf(*targetInformation));
    for (const FoundEntry& entry : entries) {
      copyEntry(JoinPath(source, entry.name), JoinPath(target, entry.name));
    }
    onCopyPath_.resize(onCopyPath_.size() - 2);
    const DWORD kept = information.dwFileAttributes & kAttributesKept;
    if (created && kept != 0) SetFileAttributesW(Wide(target), kept);
  }

  bool isOnCopyPath(const FolderIdentity& identity) const {
    for (const FolderIdentity& folder : onCopyPath_) {
      if (folder == identity) return true;
    }
    return false;
  }

  std::vector<FolderIdentity> onCopyPath_;
};

}  // namespace

void WindowsPlatform::copyRecursive(const std::u16string& source, const std::u16string& target) {
  TreeCopy().copyEntry(source, target);
}

void WindowsPlatform::copySingleFile(const std::u16string& source, const std::u16string& target) {
  if (!CopyFileW(Wide(source), Wide(target), FALSE)) throw LastError("copy_file", source, target);
}

}  // namespace detail
}  // namespace tessaleaf
