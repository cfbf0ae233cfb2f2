// Copying files and folder trees on Windows, a folder reached again while it is being copied
// not entered again.
#include "platform/windows_internal.h"

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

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
      copyFile(source, target);
    }
  }

 private:
  static void copyFile(const std::u16string& source, const std::u16string& target) {
    const std::u16string destination =
        IsFolder(target) ? JoinPath(target, LastElement(source)) : target;
    if (!CopyFileW(Wide(source), Wide(destination), FALSE)) {
      throw LastError("copy", source, target);
    }
  }

  void copyFolder(const std::u16string& source, const std::u16string& target,
                  const BY_HANDLE_FILE_INFORMATION& information) {
    // A link back to a folder that is being copied, or a target inside the source, would
    // otherwise be copied without end.
    const FolderIdentity sourceIdentity = IdentityOf(information);
    if (isOnCopyPath(sourceIdentity)) return;
    if (!IsFolder(target)) {
      // The source folder is the template: the new folder gets its attributes.
      if (!CreateDirectoryExW(Wide(source), Wide(target), nullptr)) {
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
