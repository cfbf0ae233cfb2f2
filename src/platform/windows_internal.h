// What the Windows files of the platform seam share: wide-character views of the program's
// paths, handles, the one way a failed call becomes a FileSystemError, and the platform class
// whose members those files define, one concern each. Included only by the *_windows.cpp files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tessaleaf {
namespace detail {

constexpr char16_t kSeparator = u'\\';
constexpr std::u16string_view kLocalPrefix = u"\\\\?\\";
constexpr std::u16string_view kNetworkPrefix = u"\\\\?\\UNC\\";
constexpr wchar_t kLockFileName[] = L".tessaleaf.lock";

// 100-nanosecond units from 1601-01-01 (FILETIME) to 1970-01-01 (the program's clock).
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000;

inline const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline std::u16string FromWide(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

inline std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// --- Errors (platform_windows.cpp) -----------------------------------------------------------

// The system's text for an error code as console text, without the line end FormatMessageW
// puts after it.
std::string SystemMessage(DWORD code);

FileSystemError ErrorFromCode(DWORD code, const char* operation, const std::u16string& path,
                              const std::u16string& path2 = {});

// The one place that turns the last Win32 error into the program's file-system error.
FileSystemError LastError(const char* operation, const std::u16string& path,
                          const std::u16string& path2 = {});

// Codes that mean "there is nothing at this path" rather than "the path could not be read".
bool IsNotFound(DWORD code);

// --- Shared by several concerns --------------------------------------------------------------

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

// Whether `path` names a folder (links followed). (files_windows.cpp)
bool IsFolder(const std::u16string& path);

inline std::int64_t FileTimeValue(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// --- Listing, also used by the copy and the removal (listing_windows.cpp) ---------------------
// What a path leads to, links followed; nothing when it cannot be opened (the last error says
// why).
std::optional<BY_HANDLE_FILE_INFORMATION> FollowedInformation(const std::u16string& path);

FolderIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information);

struct FoundEntry {
  std::u16string name;
  DWORD attributes;
};

// The entries of a folder, read completely before the caller changes anything in it.
std::vector<FoundEntry> EntriesOf(const std::u16string& folder, const char* operation,
                                  const std::u16string& path, const std::u16string& path2);

// --- The platform ----------------------------------------------------------------------------

class WindowsPlatform : public Platform {
 public:
  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override;
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override;
  std::optional<FolderIdentity> folderIdentity(const std::u16string& path) override;
  std::u16string fullPath(const std::u16string& path) override;
  std::optional<std::u16string> resolvedPath(const std::u16string& path) override;
  VolumeTraits volumeTraitsOf(const std::u16string& folder) override;  // volume_windows.cpp
  void createFolder(const std::u16string& path) override;
  void createFolderLike(const std::u16string& path, const std::u16string& model) override;
  void createFolders(const std::u16string& path) override;
  bool exists(const std::u16string& path) override;
  void copyRecursive(const std::u16string& source, const std::u16string& target) override;
  void copySingleFile(const std::u16string& source, const std::u16string& target) override;
  void rename(const std::u16string& from, const std::u16string& to) override;
  void removeAll(const std::u16string& path) override;
  void removeFile(const std::u16string& path) override;
  void syncFileSystemOf(const std::u16string& folder) override;
  std::u16string temporaryLogFolder(std::u16string_view name) override;
  std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) override;
  std::int64_t clockTicks() override;
  std::int32_t utcOffsetMinutesAt(std::int64_t) override;
  void writeStdout(std::string_view text) override;
  void flushStdout() override;
  std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder) override;
  void writeFile(const std::u16string& path, std::string_view bytes) override;
  std::unique_ptr<AppendFile> createAppendFile(const std::u16string& path) override;
  std::string readFile(const std::u16string& path) override;
  void setLastWriteTime(const std::u16string& path, std::int64_t ticksSince1601) override;
  // The status line's console (status_console_*.cpp).
  bool isConsole(StandardStream stream) override;
  int errorConsoleWidth() override;
  void rewriteErrorLine(std::string_view text) override;
};

}  // namespace detail
}  // namespace tessaleaf
