// Copying files and folder trees on Windows, each file flushed before it takes its name; a
// folder reached again while it is being copied not entered again.
#include "platform/windows_internal.h"

#include <string>
#include <string_view>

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

// The name under which a copy is written before it is moved onto `target`: in the same folder,
// so that the move is a rename on one volume; numbered from the second attempt on.
std::u16string TemporaryNameFor(const std::u16string& target, int attempt) {
  const std::size_t cut = target.find_last_of(kSeparator);
  const std::size_t nameStart = cut == std::u16string::npos ? 0 : cut + 1;
  std::u16string temporary = target.substr(0, nameStart);
  temporary += u'.';
  temporary += target.substr(nameStart);
  if (attempt > 0) temporary += u"." + AsciiToUtf16(std::to_string(attempt));
  temporary += kTemporaryCopySuffix;
  return temporary;
}

// Flushes the file at `path` to disk. A read-only file cannot be opened for writing, which
// FlushFileBuffers needs: its attribute is cleared for the flush and set again. Returns an
// error code, 0 when flushed.
DWORD FlushFile(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetFileAttributesW(Wide(path), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return GetLastError();
  }
  DWORD code = 0;
  {
    Handle file(CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !FlushFileBuffers(file.get())) code = GetLastError();
  }
  if (readOnly && !SetFileAttributesW(Wide(path), attributes) && code == 0) code = GetLastError();
  return code;
}

void RemoveTemporary(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(Wide(path), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  DeleteFileW(Wide(path));
}

// Copies the file `source` onto `target` so that a power cut never leaves `target` with less
// than the whole copy: NTFS journals a file's size and times but not its data, so a file
// written in place could come back full of zeros with the source's size and time, and would
// never be copied again. The copy is written under a temporary name, flushed to disk, and
// only then moved onto `target` with write-through, which returns once the move is on disk.
// Raises FileSystemError `operation` with `source` and `target`.
void CopyFileDurably(const std::u16string& source, const std::u16string& target,
                     const char* operation) {
  // Copied and moved over itself, the file would come out whole, but a copy onto itself is a
  // mistake of the caller's, which the copy in place always refused.
  const auto sourceInformation = FollowedInformation(source);
  const auto targetInformation = FollowedInformation(target);
  const DWORD sourceAttributes =
      sourceInformation ? sourceInformation->dwFileAttributes : INVALID_FILE_ATTRIBUTES;
  if (sourceInformation && targetInformation &&
      IdentityOf(*sourceInformation) == IdentityOf(*targetInformation)) {
    throw FileSystemError(operation, source, target, "source and target are the same file");
  }
  constexpr int kNameAttempts = 100;
  std::u16string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = TemporaryNameFor(target, attempt);
    if (CopyFileW(Wide(source), Wide(temporary), TRUE)) break;
    const DWORD code = GetLastError();
    // A name in use is never taken over: it may be a file of the user's.
    const bool nameInUse = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    if (!nameInUse || attempt + 1 == kNameAttempts) {
      // The name was free, so whatever stands there now is this copy's own start (a copy cut
      // off by a full disk), which would keep the space the rest of the run needs.
      if (!nameInUse) RemoveTemporary(temporary);
      throw ErrorFromCode(code, operation, source, target);
    }
  }
  if (const DWORD code = FlushFile(temporary)) {
    RemoveTemporary(temporary);
    throw ErrorFromCode(code, operation, source, target);
  }
  // A read-only file cannot be replaced, nor a hidden or system one unless the source is so
  // too ("Access is denied."): the old copy loses those attributes for the move, and gets
  // them back if the move fails.
  const DWORD attributes = GetFileAttributesW(Wide(target));
  const bool cleared = attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       (attributes & kReplaceBlockers) != 0 &&
                       SetFileAttributesW(Wide(target), PlainAttributes(attributes));
  if (!MoveFileExW(Wide(temporary), Wide(target),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    if (cleared) SetFileAttributesW(Wide(target), attributes);
    RemoveTemporary(temporary);
    throw ErrorFromCode(code, operation, source, target);
  }
  // The copy takes its source's attributes, which Wine's CopyFileW leaves out.
  if (sourceAttributes != INVALID_FILE_ATTRIBUTES && (sourceAttributes & kReplaceBlockers)) {
    SetFileAttributesW(Wide(target), sourceAttributes & kAttributesKept);
  }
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
    CopyFileDurably(source, destination, "copy");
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

// Every copy is written whole under a temporary name here, so `write` changes nothing.
void WindowsPlatform::copySingleFile(const std::u16string& source, const std::u16string& target,
                                     CopyWrite /*write*/) {
  CopyFileDurably(source, target, "copy_file");
}

}  // namespace detail
}  // namespace tessaleaf
