// Single files and folders on Windows: creating folders, existence, renaming, whole-file
// reads and writes, and the last-write time.
#include <algorithm>
#include <vector>

#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {
namespace {

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// How many leading characters of `path` are its root, which is never split or created:
// `\\?\C:\`, `\\?\UNC\server\share\`, `\\server\share\`, `C:\`, `\`.
std::size_t RootLength(std::u16string_view path) {
  auto afterServerAndShare = [&](std::size_t start) {
    std::size_t end = path.find(kSeparator, start);  // after the server
    if (end == std::u16string_view::npos) return path.size();
    end = path.find(kSeparator, end + 1);  // after the share
    return end == std::u16string_view::npos ? path.size() : end + 1;
  };
  auto afterDrive = [&](std::size_t start) {
    const std::size_t end = start + 2;
    return end < path.size() && path[end] == kSeparator ? end + 1 : end;
  };
  auto hasDrive = [&](std::size_t start) {
    return path.size() >= start + 2 && path[start + 1] == u':';
  };
  if (StartsWith(path, kNetworkPrefix)) return afterServerAndShare(kNetworkPrefix.size());
  if (StartsWith(path, kLocalPrefix)) {
    if (hasDrive(kLocalPrefix.size())) return afterDrive(kLocalPrefix.size());
    const std::size_t end = path.find(kSeparator, kLocalPrefix.size());  // \\?\Volume{...}\ .
    return end == std::u16string_view::npos ? path.size() : end + 1;
  }
  if (StartsWith(path, u"\\\\")) return afterServerAndShare(2);
  if (hasDrive(0)) return afterDrive(0);
  return !path.empty() && path[0] == kSeparator ? 1 : 0;
}

}  // namespace

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void WindowsPlatform::createFolder(const std::u16string& path) {
  if (CreateDirectoryW(Wide(path), nullptr)) return;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS && IsFolder(path)) return;
  throw ErrorFromCode(code, "create_directory", path);
}

// CreateDirectoryExW is never used: it copies a template folder's reparse data, so a junction or
// a folder link in the source would make the copy one too, aimed at the live data, which would
// then never be backed up (and a link needs a privilege the user may lack).
bool CreatePlainFolder(const std::u16string& path, DWORD attributes, const char* operation,
                       const std::u16string& errorPath, const std::u16string& errorPath2) {
  if (!CreateDirectoryW(Wide(path), nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && IsFolder(path)) return false;
    throw ErrorFromCode(code, operation, errorPath, errorPath2);
  }
  // Windows lets files be added to a read-only folder, so the attributes can come first.
  const DWORD kept = attributes & kFolderAttributesKept;
  if (kept != 0) SetFileAttributesW(Wide(path), kept);
  return true;
}

void WindowsPlatform::createFolderLike(const std::u16string& path, const std::u16string& model) {
  const DWORD attributes = GetFileAttributesW(Wide(model));
  if (attributes == INVALID_FILE_ATTRIBUTES) throw LastError("create_directory", model);
  CreatePlainFolder(path, attributes, "create_directory", path, {});
}

void WindowsPlatform::createFolders(const std::u16string& path) {
  const std::size_t rootLength = RootLength(path);
  auto withoutTrailingSeparators = [rootLength](std::u16string text) {
    while (text.size() > rootLength && text.back() == kSeparator) text.pop_back();
    return text;
  };
  // Walk up to the deepest folder that exists, then create the rest downwards.
  std::vector<std::u16string> missing;
  std::u16string current = withoutTrailingSeparators(path);
  while (current.size() > rootLength && !IsFolder(current)) {
    missing.push_back(current);
    const std::size_t cut = current.find_last_of(kSeparator);
    if (cut == std::u16string::npos || cut + 1 <= rootLength) break;
    current = withoutTrailingSeparators(current.substr(0, cut));
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (CreateDirectoryW(Wide(*folder), nullptr)) continue;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && IsFolder(*folder)) continue;
    throw ErrorFromCode(code, "create_directories", path);
  }
}

bool WindowsPlatform::exists(const std::u16string& path) {
  if (GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = GetLastError();
  if (IsNotFound(code)) return false;
  throw ErrorFromCode(code, "exists", path);
}

void WindowsPlatform::rename(const std::u16string& from, const std::u16string& to) {
  // An indexer or a scanner that holds an entry for a moment is waited for a little.
  const DWORD code = RetryWhileInUse([&]() -> DWORD {
    return MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)
               ? 0
               : GetLastError();
  });
  if (code != 0) throw ErrorFromCode(code, "rename", from, to);
}

MoveOutcome WindowsPlatform::moveEntry(const std::u16string& from, const std::u16string& to) {
  // An indexer or a scanner that holds an entry for a moment is waited for a little; a
  // document held open for good is copied instead.
  const DWORD code = RetryWhileInUse(
      [&]() -> DWORD { return MoveFileExW(Wide(from), Wide(to), 0) ? 0 : GetLastError(); });
  if (code == 0) return MoveOutcome::Moved;
  if (code == ERROR_NOT_SAME_DEVICE) return MoveOutcome::OtherVolume;
  if (IsInUse(code)) return MoveOutcome::HeldOpen;
  throw ErrorFromCode(code, "move", from, to);
}

LinkOutcome WindowsPlatform::createHardLink(const std::u16string& existing,
                                            const std::u16string& newPath) {
  if (CreateHardLinkW(Wide(newPath), Wide(existing), nullptr)) return LinkOutcome::Linked;
  const DWORD code = GetLastError();
  switch (code) {
    case ERROR_TOO_MANY_LINKS:
      return LinkOutcome::TooManyLinks;
    case ERROR_NOT_SAME_DEVICE:
      return LinkOutcome::OtherVolume;
    // FAT and exFAT answer ERROR_INVALID_FUNCTION, shares without links ERROR_NOT_SUPPORTED.
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return LinkOutcome::NotSupported;
    default:
      throw ErrorFromCode(code, "create_hard_link", existing, newPath);
  }
}

void WindowsPlatform::writeFile(const std::u16string& path, std::string_view bytes) {
  Handle file(CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw LastError("write_file", path);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
      throw LastError("write_file", path);
    }
    bytes.remove_prefix(written);
  }
}

// Shares deletion too: a small file read whole (a claim, a note, a record) must never make
// another program's or another run's removal of it fail with a sharing violation.
std::string WindowsPlatform::readFile(const std::u16string& path) {
  Handle file(CreateFileW(Wide(path), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw LastError("read_file", path);
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      throw LastError("read_file", path);
    }
    if (got == 0) return content;
    content.append(buffer, got);
  }
}

namespace {

// Opens `path` for reading its content. Without `followLink`, a link is opened itself, never
// what it leads to; a reparse point that is no link (a cloud file whose data is online only, a
// deduplicated file) is opened as any reader opens it, so that its filter supplies its bytes:
// opened as a reparse point, it would read as the empty or sparse stub the volume holds.
HANDLE OpenForContent(const std::u16string& path, bool followLink) {
  auto open = [&](DWORD flags) {
    return CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
  };
  if (followLink) return open(0);
  const HANDLE own = open(FILE_FLAG_OPEN_REPARSE_POINT);
  if (own == INVALID_HANDLE_VALUE) return own;
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(own, FileAttributeTagInfo, &tag, sizeof tag) ||
      AttributesSeen(tag.FileAttributes, tag.ReparseTag) == tag.FileAttributes) {
    return own;
  }
  CloseHandle(own);
  return open(0);
}

}  // namespace

Platform::HashedFile WindowsPlatform::hashFile(const std::u16string& path,
                                               const std::function<void(std::uint64_t)>& onBytes,
                                               bool followLink) {
  Handle file(OpenForContent(path, followLink));
  if (!file.valid()) throw LastError("read_file", path);
  static thread_local std::vector<char> buffer(1 << 20);
  ContentHasher hasher;
  HashedFile hashed;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      throw LastError("read_file", path);
    }
    if (got == 0) break;
    hasher.update(buffer.data(), got);
    hashed.size += got;
    if (onBytes) onBytes(got);
  }
  hashed.hash = hasher.digest();
  return hashed;
}

void WindowsPlatform::setLastWriteTime(const std::u16string& path, FileTime lastWrite) {
  Handle handle(CreateFileW(Wide(path), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) throw LastError("set_time", path);
  const FILETIME time = ToFiletime(lastWrite);
  // The access time is given as it is rather than left out: Wine then sets both times at once,
  // and a volume that drops a change leaving the access time out (exfat-fuse) takes it.
  FILETIME access{};
  const FILETIME* accessTime =
      GetFileTime(handle.get(), nullptr, &access, nullptr) ? &access : nullptr;
  if (!SetFileTime(handle.get(), nullptr, accessTime, &time)) throw LastError("set_time", path);
}

}  // namespace detail
}  // namespace tessaleaf
