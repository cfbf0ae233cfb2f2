// Copying files and folder trees on Windows, each file written under a temporary name before it
// takes its own; a folder reached again while it is being copied not entered again.
#include "platform/windows_internal.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "paths/text.h"
#include "platform/content_hash.h"

namespace tessaleaf {
namespace detail {
namespace {

// The attributes that stop CopyFileW from replacing a file.
constexpr DWORD kReplaceBlockers =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What a mirror file takes over from its source, as a folder does.
constexpr DWORD kAttributesKept = kFolderAttributesKept;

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

// The longest name a Windows file system takes, in UTF-16 units.
constexpr std::size_t kLongestName = 255;

// The name under which a copy is written before it is moved onto `target`: in the same folder,
// so that the move is a rename on one volume; numbered from the second attempt on, and the
// target's name cut to fit the longest name (never between the two halves of a surrogate
// pair), so that a file with a name of 241 to 255 units can be copied too.
std::u16string TemporaryNameFor(const std::u16string& target, int attempt) {
  const std::size_t cut = target.find_last_of(kSeparator);
  const std::size_t nameStart = cut == std::u16string::npos ? 0 : cut + 1;
  const std::u16string number =
      attempt == 0 ? std::u16string() : u"." + AsciiToUtf16(std::to_string(attempt));
  const std::size_t room = kLongestName - 1 - number.size() - kTemporaryCopySuffix.size();
  std::size_t kept = std::min(room, target.size() - nameStart);
  if (kept < target.size() - nameStart && kept > 0 &&
      target[nameStart + kept - 1] >= 0xD800 && target[nameStart + kept - 1] <= 0xDBFF) {
    --kept;
  }
  std::u16string temporary = target.substr(0, nameStart);
  temporary += u'.';
  temporary += target.substr(nameStart, kept);
  temporary += number;
  temporary += kTemporaryCopySuffix;
  return temporary;
}

void RemoveTemporary(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(Wide(path), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  DeleteFileW(Wide(path));
}

// What a copy through the program wrote.
struct WrittenContent {
  std::uint64_t size = 0;
  ContentHash hash;
};

// Copies `source` to the new file `copy` through the program, so that `listener` hears every
// piece and the bytes are hashed as they pass: CopyFileW hands none of them out. The copy
// gets what CopyFileW gives a file here: the content and the last-write time (its attributes
// are set once it has its name). Alternate data streams are not copied. Returns 0 or a
// Win32 error code; a copy that fails part-way is removed.
DWORD CopyThroughProgram(const std::u16string& source, const std::u16string& copy,
                         CopyListener& listener, WrittenContent& written) {
  Handle in(CreateFileW(Wide(source), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return GetLastError();
  FILETIME created, accessed, lastWrite;
  if (!GetFileTime(in.get(), &created, &accessed, &lastWrite)) return GetLastError();
  DWORD code = 0;
  {
    Handle out(CreateFileW(Wide(copy), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out.valid()) return GetLastError();
    static thread_local std::vector<char> buffer(1 << 20);
    ContentHasher hasher;
    std::uint64_t total = 0;
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        code = GetLastError();
        break;
      }
      if (got == 0) break;
      hasher.update(buffer.data(), got);
      DWORD put = 0;
      if (!WriteFile(out.get(), buffer.data(), got, &put, nullptr) || put != got) {
        code = GetLastError();
        if (code == 0) code = ERROR_WRITE_FAULT;
        break;
      }
      total += got;
      listener.copiedBytes(got);
    }
    // The access time is given too: a volume that drops a time set without it (exfat-fuse,
    // under Wine) keeps the last-write time then.
    if (code == 0 && !SetFileTime(out.get(), nullptr, &accessed, &lastWrite)) code = GetLastError();
    written = WrittenContent{total, hasher.digest()};
  }
  if (code != 0) DeleteFileW(Wide(copy));
  return code;
}

// Copies the file `source` onto `target` so that `target` never holds a copy cut off half-way:
// the copy is written under a temporary name and only then moved onto `target`. What a power
// cut can still take is bounded by the sync after the copies (see NoteWrittenFile): until
// then the run is marked as changing the store, and the next run copies again what it wrote.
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
  CopyListener* listener = CurrentCopyListener();
  WrittenContent written;
  for (int attempt = 0;; ++attempt) {
    temporary = TemporaryNameFor(target, attempt);
    // A source held for a moment by another program is tried again before it counts as failed.
    const DWORD code = RetryWhileInUse([&]() -> DWORD {
      if (listener != nullptr) return CopyThroughProgram(source, temporary, *listener, written);
      if (CopyFileW(Wide(source), Wide(temporary), TRUE)) return 0;
      const DWORD failed = GetLastError();
      if (IsInUse(failed)) RemoveTemporary(temporary);
      return failed;
    });
    if (code == 0) break;
    // A name in use is never taken over: it may be a file of the user's.
    const bool nameInUse = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    if (!nameInUse || attempt + 1 == kNameAttempts) {
      // The name was free, so whatever stands there now is this copy's own start (a copy cut
      // off by a full disk), which would keep the space the rest of the run needs.
      if (!nameInUse) RemoveTemporary(temporary);
      throw ErrorFromCode(code, operation, source, target);
    }
  }
  // A read-only file cannot be replaced, nor a hidden or system one unless the source is so
  // too ("Access is denied."): the old copy loses those attributes for the move, and gets
  // them back if the move fails.
  const DWORD attributes = GetFileAttributesW(Wide(target));
  const bool cleared = attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       (attributes & kReplaceBlockers) != 0 &&
                       SetFileAttributesW(Wide(target), PlainAttributes(attributes));
  const DWORD moved = RetryWhileInUse([&]() -> DWORD {
    return MoveFileExW(Wide(temporary), Wide(target), MOVEFILE_REPLACE_EXISTING) ? 0
                                                                                 : GetLastError();
  });
  if (moved != 0) {
    const DWORD code = moved;
    if (cleared) SetFileAttributesW(Wide(target), attributes);
    RemoveTemporary(temporary);
    throw ErrorFromCode(code, operation, source, target);
  }
  // The copy takes its source's attributes, which Wine's CopyFileW leaves out, and a copy
  // through the program never had.
  if (sourceAttributes != INVALID_FILE_ATTRIBUTES &&
      (listener != nullptr ? (sourceAttributes & kAttributesKept) != 0
                           : (sourceAttributes & kReplaceBlockers) != 0)) {
    SetFileAttributesW(Wide(target), sourceAttributes & kAttributesKept);
  }
  NoteWrittenFile(target);
  if (listener != nullptr) listener->copiedFile(target, written.size, written.hash);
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
    CreatePlainFolder(target, information.dwFileAttributes, "copy", source, target);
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

// Every copy is written whole under a temporary name here, so `write` changes nothing.
void WindowsPlatform::copySingleFile(const std::u16string& source, const std::u16string& target,
                                     CopyWrite /*write*/) {
  CopyFileDurably(source, target, "copy_file");
}

}  // namespace detail
}  // namespace tessaleaf
