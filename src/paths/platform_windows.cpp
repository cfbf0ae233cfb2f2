// The platform seam on Windows: the Win32 API, wide-character calls throughout. The program's
// UTF-16 paths are already the native form, so they are handed to the calls unchanged.
#include <share.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "paths/platform.h"
#include "paths/text.h"

namespace tessaleaf {
namespace {

constexpr char16_t kSeparator = u'\\';
constexpr std::u16string_view kLocalPrefix = u"\\\\?\\";
constexpr std::u16string_view kNetworkPrefix = u"\\\\?\\UNC\\";
constexpr wchar_t kLockFileName[] = L".tessaleaf.lock";

// 100-nanosecond units from 1601-01-01 (FILETIME) to 1970-01-01 (the program's clock).
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000;

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string FromWide(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The system's text for an error code as console text, without the line end FormatMessageW
// puts after it.
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  if (length == 0 || buffer == nullptr) return "error " + std::to_string(code);
  std::u16string text = FromWide(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.pop_back();
  }
  return ToConsoleText(text);
}

FileSystemError ErrorFromCode(DWORD code, const char* operation, const std::u16string& path,
                              const std::u16string& path2 = {}) {
  return FileSystemError(operation, path, path2, SystemMessage(code));
}

// The one place that turns the last Win32 error into the program's file-system error.
FileSystemError LastError(const char* operation, const std::u16string& path,
                          const std::u16string& path2 = {}) {
  return ErrorFromCode(GetLastError(), operation, path, path2);
}

// Codes that mean "there is nothing at this path" rather than "the path could not be read".
bool IsNotFound(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

// Codes that mean the entry to remove is already gone.
bool IsGone(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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

// Pattern for FindFirstFileW: never an empty component, which `\\?\` paths reject.
std::u16string AllEntriesPattern(const std::u16string& folder) { return JoinPath(folder, u"*"); }

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

std::int64_t FileTimeValue(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

std::uint64_t SizeValue(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (valid()) FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens a file or folder for its metadata only, following links (FILE_FLAG_BACKUP_SEMANTICS is
// what lets CreateFileW open a folder at all).
HANDLE OpenForMetadata(const std::u16string& path) {
  return CreateFileW(Wide(path), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What a path leads to, links followed; nothing when it cannot be opened (the last error says
// why).
std::optional<BY_HANDLE_FILE_INFORMATION> FollowedInformation(const std::u16string& path) {
  Handle handle(OpenForMetadata(path));
  if (!handle.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle.get(), &information)) return std::nullopt;
  return information;
}

FolderIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return FolderIdentity{information.dwVolumeSerialNumber,
                        SizeValue(information.nFileIndexHigh, information.nFileIndexLow)};
}

bool IsFollowedLink(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

EntryInfo EntryFrom(const std::u16string& folder, const WIN32_FIND_DATAW& data) {
  EntryInfo entry;
  entry.name = FromWide(data.cFileName);
  entry.attributes = data.dwFileAttributes;
  entry.lastWriteTime = FileTimeValue(data.ftLastWriteTime);
  entry.size = SizeValue(data.nFileSizeHigh, data.nFileSizeLow);
  if (IsFollowedLink(data)) {
    // A link reports its target; a dangling one keeps its own data.
    if (auto target = FollowedInformation(JoinPath(folder, entry.name))) {
      entry.attributes = target->dwFileAttributes | FILE_ATTRIBUTE_REPARSE_POINT;
      entry.lastWriteTime = FileTimeValue(target->ftLastWriteTime);
      entry.size = SizeValue(target->nFileSizeHigh, target->nFileSizeLow);
    }
  }
  return entry;
}

// Calls `onEntry` for every entry of `folder` but "." and "..", with the raw find data.
template <typename OnFound>
ListingResult ForEachFound(const std::u16string& folder, OnFound&& onEntry) {
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileW(Wide(AllEntriesPattern(folder)), &data));
  if (!find.valid()) {
    const DWORD code = GetLastError();
    // A drive root has no "." entry, so an empty root finds nothing at all.
    if (code == ERROR_FILE_NOT_FOUND && IsFolder(folder)) return {};
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY) {
      return {ListingStatus::Missing, SystemMessage(code)};
    }
    return {ListingStatus::Failed, SystemMessage(code)};
  }
  do {
    if (!IsDotOrDotDot(data.cFileName)) onEntry(data);
  } while (FindNextFileW(find.get(), &data));
  const DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) return {ListingStatus::Failed, SystemMessage(code)};
  return {};
}

struct FoundEntry {
  std::u16string name;
  DWORD attributes;
};

// The entries of a folder, read completely before the caller changes anything in it.
std::vector<FoundEntry> EntriesOf(const std::u16string& folder, const char* operation,
                                  const std::u16string& path, const std::u16string& path2) {
  std::vector<FoundEntry> entries;
  const ListingResult result = ForEachFound(folder, [&](const WIN32_FIND_DATAW& data) {
    entries.push_back({FromWide(data.cFileName), data.dwFileAttributes});
  });
  if (result.status != ListingStatus::Complete) {
    throw FileSystemError(operation, path, path2, result.reason);
  }
  return entries;
}

bool IsLinkOrJunction(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Read-only entries cannot be deleted until the bit is cleared.
void ClearReadOnly(const std::u16string& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(Wide(path), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
}

// Deletes a file, or a link or junction itself (never what it points to).
void RemoveEntry(const std::u16string& path, DWORD attributes, const char* operation,
                 const std::u16string& reported) {
  ClearReadOnly(path, attributes);
  const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const BOOL removed = isFolder ? RemoveDirectoryW(Wide(path)) : DeleteFileW(Wide(path));
  if (!removed && !IsGone(GetLastError())) throw LastError(operation, reported);
}

// Removes a folder and everything below it without recursion, so that depth is no limit:
// each folder is listed once, its files and links deleted, its sub-folders queued, and it is
// removed itself once everything queued after it is gone.
void RemoveTree(const std::u16string& root, DWORD rootAttributes) {
  struct Pending {
    std::u16string path;
    DWORD attributes;
    bool emptied;
  };
  std::vector<Pending> pending{{root, rootAttributes, false}};
  while (!pending.empty()) {
    if (pending.back().emptied) {
      const Pending folder = std::move(pending.back());
      pending.pop_back();
      RemoveEntry(folder.path, folder.attributes, "remove_all", root);
      continue;
    }
    pending.back().emptied = true;
    const std::u16string folder = pending.back().path;
    for (const FoundEntry& entry : EntriesOf(folder, "remove_all", root, {})) {
      const std::u16string path = JoinPath(folder, entry.name);
      if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLinkOrJunction(entry.attributes)) {
        pending.push_back({path, entry.attributes, false});
      } else {
        RemoveEntry(path, entry.attributes, "remove_all", root);
      }
    }
  }
}

std::u16string LastElement(const std::u16string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == kSeparator) --end;
  const std::size_t start = path.find_last_of(kSeparator, end == 0 ? 0 : end - 1);
  return path.substr(start == std::u16string::npos ? 0 : start + 1,
                     end - (start == std::u16string::npos ? 0 : start + 1));
}

constexpr std::u16string_view kTemporarySuffix = u".tessaleaf-tmp";

// The name under which a copy is written before it is moved onto `target`: in the same folder,
// so that the move is a rename on one volume; numbered from the second attempt on.
std::u16string TemporaryNameFor(const std::u16string& target, int attempt) {
  const std::size_t cut = target.find_last_of(kSeparator);
  const std::size_t nameStart = cut == std::u16string::npos ? 0 : cut + 1;
  std::u16string temporary = target.substr(0, nameStart);
  temporary += u'.';
  temporary += target.substr(nameStart);
  if (attempt > 0) temporary += u"." + AsciiToUtf16(std::to_string(attempt));
  temporary += kTemporarySuffix;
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
  if (attributes != INVALID_FILE_ATTRIBUTES) ClearReadOnly(path, attributes);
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
  constexpr int kNameAttempts = 100;
  std::u16string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = TemporaryNameFor(target, attempt);
    if (CopyFileW(Wide(source), Wide(temporary), TRUE)) break;
    const DWORD code = GetLastError();
    // A name in use is never taken over: it may be a file of the user's.
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) ||
        attempt + 1 == kNameAttempts) {
      throw ErrorFromCode(code, operation, source, target);
    }
  }
  if (const DWORD code = FlushFile(temporary)) {
    RemoveTemporary(temporary);
    throw ErrorFromCode(code, operation, source, target);
  }
  if (!MoveFileExW(Wide(temporary), Wide(target),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    RemoveTemporary(temporary);
    throw ErrorFromCode(code, operation, source, target);
  }
}

// The files below `folder` (at `relative`) whose change time is at or after `since`
// (FILETIME units), appended to `found`. Links and junctions are not entered; a folder that
// cannot be read is passed over (the mirror's scan reports it).
void FindChangedFiles(const std::u16string& folder, const std::u16string& relative,
                      std::int64_t since, std::vector<std::u16string>& found) {
  std::vector<FoundEntry> entries;
  const ListingResult listing = ForEachFound(folder, [&](const WIN32_FIND_DATAW& data) {
    entries.push_back({FromWide(data.cFileName), data.dwFileAttributes});
  });
  if (listing.status != ListingStatus::Complete) return;
  for (const FoundEntry& entry : entries) {
    const std::u16string path = JoinPath(folder, entry.name);
    if (IsLinkOrJunction(entry.attributes)) continue;
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      FindChangedFiles(path, JoinPath(relative, entry.name), since, found);
      continue;
    }
    Handle file(OpenForMetadata(path));
    FILE_BASIC_INFO basic;
    if (!file.valid() ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
      continue;
    }
    // The creation time counts too: a file system that keeps no change time reports zero.
    const std::int64_t changed = std::max(basic.ChangeTime.QuadPart, basic.CreationTime.QuadPart);
    if (changed >= since) found.push_back(JoinPath(relative, entry.name));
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

class WindowsLogOutput : public LogOutput {
 public:
  explicit WindowsLogOutput(std::FILE* file) : file_(file) {}
  ~WindowsLogOutput() override { std::fclose(file_); }
  void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), file_); }
  void flush() override { std::fflush(file_); }

 private:
  std::FILE* file_;
};

class WindowsFolderLock : public FolderLock {
 public:
  WindowsFolderLock(HANDLE handle, std::u16string folder)
      : handle_(handle), folder_(std::move(folder)) {}
  ~WindowsFolderLock() override { CloseHandle(handle_); }

  std::string note() override {
    if (SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      throw LastError("lock_note", folder_);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) {
        throw LastError("lock_note", folder_);
      }
      if (got == 0) return content;
      content.append(buffer, got);
    }
  }

  void writeNote(std::string_view text) override {
    if (SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      throw LastError("lock_note", folder_);
    }
    while (!text.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        throw LastError("lock_note", folder_);
      }
      text.remove_prefix(written);
    }
    if (!SetEndOfFile(handle_) || !FlushFileBuffers(handle_)) {
      throw LastError("lock_note", folder_);
    }
  }

 private:
  HANDLE handle_;
  std::u16string folder_;
};

// Flushes the whole volume that holds `folder`, which only an administrator may do; returns
// whether it was done.
bool FlushVolumeOf(const std::u16string& folder) {
  wchar_t mountPoint[MAX_PATH + 1];
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(Wide(folder), mountPoint, MAX_PATH + 1) ||
      !GetVolumeNameForVolumeMountPointW(mountPoint, volume, MAX_PATH + 1)) {
    return false;
  }
  std::u16string device = FromWide(volume);
  // "\\?\Volume{...}\" names the root folder; without the last backslash, the volume.
  if (!device.empty() && device.back() == kSeparator) device.pop_back();
  Handle handle(CreateFileW(Wide(device), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
  return handle.valid() && FlushFileBuffers(handle.get());
}

class WindowsPlatform : public Platform {
 public:
  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override {
    const DWORD attributes = GetFileAttributesW(Wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return attributes;
  }

  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    return ForEachFound(folder,
                        [&](const WIN32_FIND_DATAW& data) { onEntry(EntryFrom(folder, data)); });
  }

  std::optional<FolderIdentity> folderIdentity(const std::u16string& path) override {
    const auto information = FollowedInformation(path);
    if (!information) return std::nullopt;
    return IdentityOf(*information);
  }

  std::optional<std::u16string> resolvedPath(const std::u16string& path) override {
    Handle handle(OpenForMetadata(path));
    if (!handle.valid()) return std::nullopt;
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD length =
          GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) return std::nullopt;
      if (length < buffer.size()) return AddLongPathPrefix(FromWide(buffer.data(), length));
      buffer.resize(length + 1);
    }
  }

  void createFolder(const std::u16string& path) override {
    if (CreateDirectoryW(Wide(path), nullptr)) return;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && IsFolder(path)) return;
    throw ErrorFromCode(code, "create_directory", path);
  }

  void createFolders(const std::u16string& path) override {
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

  bool exists(const std::u16string& path) override {
    if (GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD code = GetLastError();
    if (IsNotFound(code)) return false;
    throw ErrorFromCode(code, "exists", path);
  }

  void copyRecursive(const std::u16string& source, const std::u16string& target) override {
    TreeCopy().copyEntry(source, target);
  }

  void copySingleFile(const std::u16string& source, const std::u16string& target) override {
    CopyFileDurably(source, target, "copy_file");
  }

  void rename(const std::u16string& from, const std::u16string& to) override {
    if (!MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
      throw LastError("rename", from, to);
    }
  }

  void removeAll(const std::u16string& path) override {
    const DWORD attributes = GetFileAttributesW(Wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (IsNotFound(code)) return;
      throw ErrorFromCode(code, "remove_all", path);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLinkOrJunction(attributes)) {
      RemoveTree(path, attributes);
    } else {
      RemoveEntry(path, attributes, "remove_all", path);
    }
  }

  void removeFile(const std::u16string& path) override {
    const DWORD attributes = GetFileAttributesW(Wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (IsNotFound(code)) return;
      throw ErrorFromCode(code, "remove", path);
    }
    ClearReadOnly(path, attributes);
    if (!DeleteFileW(Wide(path)) && !IsGone(GetLastError())) throw LastError("remove", path);
  }

  // Every file a copy wrote is flushed already. What is left are the file system's own
  // records (folders made, entries removed or renamed): flushing the volume writes them; a
  // process that may not flush the volume flushes the folder, which commits the journal of
  // the volume's metadata up to now.
  void syncFileSystemOf(const std::u16string& folder) override {
    if (FlushVolumeOf(folder)) return;
    Handle handle(CreateFileW(Wide(folder), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid() || !FlushFileBuffers(handle.get())) throw LastError("sync", folder);
  }

  std::vector<std::u16string> filesChangedSince(const std::u16string& folder,
                                                std::int64_t ticks) override {
    if (!IsFolder(folder)) throw LastError("changed_files", folder);
    std::vector<std::u16string> found;
    FindChangedFiles(folder, u"", ticks + kUnixEpochInFileTime, found);
    return found;
  }

  std::u16string temporaryLogFolder(std::u16string_view name) override {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return {};
    const std::u16string folder = JoinPath(FromWide(buffer, length), std::u16string(name));
    if (!exists(folder)) createFolders(folder);
    return folder;
  }

  std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) override {
    // Text mode: a line feed is stored as CR LF. Others may read and write while it is open.
    std::FILE* file = _wfsopen(Wide(path), L"w", _SH_DENYNO);
    if (file == nullptr) return nullptr;
    return std::make_unique<WindowsLogOutput>(file);
  }

  std::int64_t clockTicks() override {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return FileTimeValue(now) - kUnixEpochInFileTime;
  }

  std::int32_t utcOffsetMinutesAt(std::int64_t) override {
    DYNAMIC_TIME_ZONE_INFORMATION zone;
    const DWORD kind = GetDynamicTimeZoneInformation(&zone);
    if (kind == TIME_ZONE_ID_INVALID) return 0;
    if (kind == TIME_ZONE_ID_DAYLIGHT) return -(zone.Bias + zone.DaylightBias);
    return -(zone.Bias + zone.StandardBias);
  }

  void writeStdout(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }

  void flushStdout() override { std::fflush(stdout); }

  std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder) override {
    const std::u16string path = JoinPath(folder, FromWide(kLockFileName));
    // No sharing: while this handle is open, no other process can open the file; the handle,
    // and so the lock, goes away with the process.
    HANDLE handle = CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return std::make_unique<WindowsFolderLock>(handle, folder);
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return nullptr;
    throw ErrorFromCode(code, "lock", folder);
  }

  void writeFile(const std::u16string& path, std::string_view bytes) override {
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

  std::string readFile(const std::u16string& path) override {
    Handle file(CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

  void setLastWriteTime(const std::u16string& path, std::int64_t ticksSince1601) override {
    Handle handle(CreateFileW(Wide(path), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) throw LastError("set_time", path);
    const auto value = static_cast<std::uint64_t>(ticksSince1601);
    FILETIME time{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
    if (!SetFileTime(handle.get(), nullptr, nullptr, &time)) throw LastError("set_time", path);
  }
};

}  // namespace

Platform& NativePlatform() {
  static WindowsPlatform platform;
  return platform;
}

char ConsoleByteOf(char16_t unit) {
  const wchar_t wide = static_cast<wchar_t>(unit);
  char bytes[8];
  BOOL usedDefault = FALSE;
  const int length =
      WideCharToMultiByte(1252, 0, &wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
  if (length != 1 || usedDefault) return '?';
  return bytes[0];
}

}  // namespace tessaleaf
