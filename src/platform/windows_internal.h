// What the Windows files of the platform seam share: wide-character views of the program's
// paths, handles, the one way a failed call becomes a FileSystemError, and the platform class
// whose members those files define, one concern each. Included only by the *_windows.cpp files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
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

// What a copied folder takes over from its source: never the reparse point, nor anything else
// the file system decides by itself (compression, encryption).
constexpr DWORD kFolderAttributesKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The one way the program makes a folder like another: a plain folder at `path`, given the
// kept part of `attributes`. Returns false, changing nothing, when a folder is there already;
// raises FileSystemError `operation` naming `errorPath` and `errorPath2` on any other failure.
// (files_windows.cpp)
bool CreatePlainFolder(const std::u16string& path, DWORD attributes, const char* operation,
                       const std::u16string& errorPath, const std::u16string& errorPath2);

// A FILETIME as the program holds it, and back: both count ticks since 1601.
inline FileTime FromFiletime(const FILETIME& time) {
  return FileTime{static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime)};
}
inline FILETIME ToFiletime(FileTime time) {
  const auto value = static_cast<std::uint64_t>(time.ticks);
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

// --- Files held by other programs (copy_windows.cpp) -----------------------------------------

// Codes with which Windows turns a file down while another program holds it: an antivirus or
// an indexer reading a file just written, a synchronisation tool, a document open for good.
inline bool IsInUse(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED;
}

// The pauses, in milliseconds, before each further attempt at a file held by another program:
// a scanner's hold lasts a moment, an open document for good, so a few short ones only.
inline constexpr DWORD kInUsePauses[] = {50, 150, 300};

// Calls `attempt` (0 when it succeeded, else a Win32 error code) until it succeeds, fails with
// a code that IsInUse does not name, or the pauses are used up; `pause` is called with each
// pause's milliseconds before the next attempt. Returns the last code.
template <typename Attempt, typename Pause>
DWORD RetryWhileInUse(Attempt&& attempt, Pause&& pause) {
  DWORD code = attempt();
  for (const DWORD milliseconds : kInUsePauses) {
    if (!IsInUse(code)) break;
    pause(milliseconds);
    code = attempt();
  }
  return code;
}

template <typename Attempt>
DWORD RetryWhileInUse(Attempt&& attempt) {
  return RetryWhileInUse(attempt, [](DWORD milliseconds) { Sleep(milliseconds); });
}

// --- Durability (durability_windows.cpp) -----------------------------------------------------
// Notes a file a copy wrote, for the next sync to flush; a full batch is flushed at once.
void NoteWrittenFile(const std::u16string& path);

// The flushes the durability service makes of an open file, each returning 0 or a Win32 code.
// See "FlushFileBuffers function" and "NtFlushBuffersFileEx function (ntifs.h)" on Microsoft
// Learn: a normal flush writes the file's data and metadata and then flushes the device's own
// cache; FLUSH_FLAGS_NO_SYNC writes the same without the device's cache.
struct FlushCalls {
  // NtFlushBuffersFileEx(FLUSH_FLAGS_NO_SYNC); empty where the system lacks it.
  std::function<DWORD(HANDLE)> withoutDeviceCache;
  // FlushFileBuffers.
  std::function<DWORD(HANDLE)> whole;
};
FlushCalls& SystemFlushCalls();

// Puts `files` and then the folder `folder` on disk through `calls`, flushing the device's
// cache once: each file without it (a file whose file system turns that down, ReFS or a share,
// takes a normal flush), then the folder normally, which flushes the device's cache for them
// all and commits the volume's journal. Where the folder's flush fails, the last file flushed
// without the device's cache is flushed again normally. A file whose flush fails (other than
// by being gone) is noted as refused for the next sync's result. Returns the folder flush's
// code, 0 when it was flushed.
DWORD FlushFilesAndFolder(const std::vector<std::u16string>& files, const std::u16string& folder,
                          const FlushCalls& calls);

// --- Reparse points: which are links ---------------------------------------------------------
// Whether a reparse point tagged `tag` is a link: a name surrogate, which names another entry
// (a symbolic link, a junction or mount point, a link WSL made). Every other reparse point (a
// cloud file or folder, a deduplicated file) is the file or folder it stands for, whose data a
// filter of the system supplies when it is opened without FILE_FLAG_OPEN_REPARSE_POINT. See
// "Reparse Point Tags" and IsReparseTagNameSurrogate on Microsoft Learn.
inline bool IsLinkTag(DWORD tag) { return IsReparseTagNameSurrogate(tag) != 0; }

// `attributes` as the program sees them: FILE_ATTRIBUTE_REPARSE_POINT is kept on a link only
// (see IsLinkTag), so that every caller that treats the bit as "a link" is right. `tag` is the
// reparse tag (WIN32_FIND_DATAW.dwReserved0, FILE_ATTRIBUTE_TAG_INFO.ReparseTag), read only
// when the bit is set. A tag of 0 or 1 says nothing (both are reserved, never a reparse
// point's; Wine leaves 0 on its links): the bit stays, and the entry is taken for a link.
inline DWORD AttributesSeen(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || IsLinkTag(tag) || tag <= 1) {
    return attributes;
  }
  return attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
}

// The attributes of the entry at `path` itself (a link not followed), as AttributesSeen gives
// them; INVALID_FILE_ATTRIBUTES when they cannot be read, GetLastError saying why. A reparse
// point whose tag cannot be read keeps the bit: it is taken for a link, never entered.
// (listing_windows.cpp)
DWORD EntryAttributes(const std::u16string& path);

// --- Listing, also used by the copy and the removal (listing_windows.cpp) ---------------------
// What a path leads to, links followed; nothing when it cannot be opened (the last error says
// why).
std::optional<BY_HANDLE_FILE_INFORMATION> FollowedInformation(const std::u16string& path);
// The attributes of the file or folder `path` leads to, or INVALID_FILE_ATTRIBUTES: what
// FollowedInformation gives of them, without the volume's serial number, which Wine asks its
// mount manager for on every call.
DWORD FollowedAttributes(const std::u16string& path);

FolderIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information);

struct FoundEntry {
  std::u16string name;
  DWORD attributes;  // as AttributesSeen gives them
};

// One entry of a listing by its find data, before any other query: its name and attributes.
FoundEntry FoundFrom(const WIN32_FIND_DATAW& data);

// What a listing asks the file system about an entry beyond its find data. The system's own
// answers come from SystemListingQueries; a test answers as the documentation says Windows
// does, for entries Wine cannot make.
class ListingQueries {
 public:
  virtual ~ListingQueries() = default;
  // Whether `folder` is the root of a volume (a drive's root, or a volume mounted on a folder).
  virtual bool isVolumeRoot(const std::u16string& folder) = 0;
  // What the link at `path` leads to; nothing when it cannot be opened, `error` then holding
  // the system's code.
  virtual std::optional<BY_HANDLE_FILE_INFORMATION> linkTarget(const std::u16string& path,
                                                               DWORD& error) = 0;
  // Whether the access list of the link at `path` itself denies everyone the listing of what it
  // leads to (see DeniesEveryoneListing); false when it cannot be read.
  virtual bool deniesEveryoneListing(const std::u16string& path) = 0;
};
ListingQueries& SystemListingQueries();

// Whether `list` holds an entry that denies Everyone (S-1-1-0) the listing of a folder
// (FILE_LIST_DIRECTORY): the mark, with the hidden and system attributes, of the junctions
// Windows keeps in every profile for programs of old ("Application Data", "My Documents",
// "Documents and Settings"). A null list denies nothing.
bool DeniesEveryoneListing(const ACL* list);

// The entry `data` of the folder `folder` as listFolder reports it (see Platform::listFolder).
EntryInfo EntryFrom(const std::u16string& folder, const WIN32_FIND_DATAW& data,
                    ListingQueries& queries);

// The entries of a folder, read completely before the caller changes anything in it.
std::vector<FoundEntry> EntriesOf(const std::u16string& folder, const char* operation,
                                  const std::u16string& path, const std::u16string& path2);

// --- Who owns the logs' folder (temporary_log_windows.cpp) ------------------------------------
// What of a token decides whose a folder is: its user, its default owner (TokenOwner: what
// owns the objects it creates) and every group it holds, enabled or for deny only.
struct TokenIdentity {
  std::vector<BYTE> user;
  std::vector<BYTE> owner;
  std::vector<std::vector<BYTE>> groups;
};

// Whether a folder owned by `owner` is the account's own: owned by its user or its default
// owner, or by the Administrators group (BUILTIN\Administrators, S-1-5-32-544) when the account
// is a member, elevated or not. What an elevated administrator makes belongs to that group, so
// the same person's later runs without elevation find it so; a folder another user owns is
// never the account's.
bool OwnedByAccount(PSID owner, const TokenIdentity& token);

// --- The store's access lists (privacy_windows.cpp) -------------------------------------------
// An entry's access list as it stands: whether it is protected (takes nothing from its folder)
// and the list's bytes (an ACL; empty for none).
struct AccessListState {
  bool isProtected = false;
  std::vector<BYTE> list;
};

// The calls keepPrivate makes, each answering as Microsoft Learn documents it:
// "GetNamedSecurityInfoW"; "SetNamedSecurityInfoW" (a list set on a folder is passed down to
// every entry below it, one by one, before the call returns: "Automatic Propagation of
// Inheritable ACEs"); "SetFileSecurityW" (the folder's own list only, nothing passed down).
struct AccessListCalls {
  std::function<std::optional<AccessListState>(const std::u16string& path)> read;
  // The paths of the entries directly inside `folder`; none when it cannot be listed.
  std::function<std::vector<std::u16string>(const std::u16string& folder)> entriesOf;
  // Each returns 0 or a Win32 code; the list is set protected.
  std::function<DWORD(const std::u16string& folder, const ACL* list)> setAndPassDown;
  std::function<DWORD(const std::u16string& folder, const ACL* list)> setOwn;
};
AccessListCalls& SystemAccessListCalls();

// The lists a store folder is given: `wanted`, its entries for the account, SYSTEM and
// Administrators, inherited by everything below; and `pending`, the same with one more entry of
// no effect (SYSTEM, synchronize, this folder only), which the folder holds while `wanted` is
// being passed down to what lies below it.
struct PrivateLists {
  std::vector<BYTE> wanted;
  std::vector<BYTE> pending;
};

// Makes `folder` and everything below it private with `lists`, as Platform::keepPrivate says.
// The list is passed down when the folder's list is not protected; when it still shows
// `pending` (a run was cut off while the list was passed down: what it had not reached keeps
// the permissions it had); and when it shows `wanted` but an entry directly inside the folder
// did not take it (a cut of a run before `pending` was used). A protected list of any other kind
// is the user's, and stays. Nothing, or the system's reason when the account lacks the rights.
std::optional<std::string> KeepFolderPrivate(const std::u16string& folder,
                                             const PrivateLists& lists,
                                             const AccessListCalls& calls);

// Whether two access lists hold the same entries in the same order.
bool SameEntries(const ACL* first, const ACL* second);

// Whether an entry whose list is `list` took `wanted` from its folder: it is not protected and
// the entries it inherited are `wanted`'s, one for one (same kind, access and account).
bool TookList(const AccessListState& entry, const ACL* wanted);

// --- Console text (console_windows.cpp) -------------------------------------------------------
// The characters Windows-1252 `bytes` stand for (MultiByteToWideChar, code page 1252), each
// line feed as CR LF, as a text-mode stream writes it.
std::wstring ConsoleCharactersOf(std::string_view bytes);

// Where one of the program's output streams goes.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Whether the stream is a console (GetConsoleMode succeeds on its handle).
  virtual bool isConsole() = 0;
  // WriteConsoleW; false when the console turned the text down.
  virtual bool writeCharacters(std::wstring_view characters) = 0;
  // The bytes as they are, through the C runtime's text-mode stream.
  virtual void writeBytes(std::string_view bytes) = 0;
};

// Writes the program's console text (Windows-1252, as every line of both programs is) to
// `sink`. A console gets the characters the bytes stand for: its own code page (437 or 850 in
// cmd) would show `résumé` as `rÚsumÚ`. A file or a pipe gets the bytes themselves, exactly
// as before, and so does a console that turns the characters down.
void WriteConsoleText(std::string_view text, StreamSink& sink);

// WriteConsoleW of the characters `text` stands for, to the console `console`; false when the
// console turned them down.
bool WriteConsoleCharacters(HANDLE console, std::string_view text);

// --- Requests to stop (interrupt_windows.cpp) ------------------------------------------------

// The console's control handler that catchStopRequests installs: takes Ctrl-C, Ctrl-Break and
// the console closing as a request to stop (TRUE), and leaves every other event to the next
// handler (FALSE). The second request ends the process at once. For the console closing it
// returns only when the system ends the process, which it does once the handler returns.
BOOL WINAPI OnConsoleEvent(DWORD event);

// --- The platform ----------------------------------------------------------------------------

class WindowsPlatform : public Platform {
 public:
  // --- FileSystem ---
  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override;
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override;
  ListingResult listFolderBrief(const std::u16string& folder,
                                const std::function<void(EntryInfo&&)>& onEntry) override;
  std::optional<FolderIdentity> folderIdentity(const std::u16string& path) override;
  std::u16string fullPath(const std::u16string& path) override;
  std::optional<std::u16string> resolvedPath(const std::u16string& path) override;
  VolumeTraits volumeTraitsOf(const std::u16string& folder) override;  // volume_windows.cpp
  void createFolder(const std::u16string& path) override;
  void createFolderLike(const std::u16string& path, const std::u16string& model) override;
  void createFolders(const std::u16string& path) override;
  // privacy_windows.cpp
  std::optional<std::string> keepPrivate(const std::u16string& folder) override;
  bool exists(const std::u16string& path) override;
  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew,
                      CopySink* sink = nullptr) override;
  void copyFiles(const std::u16string& sourceFolder, const std::u16string& targetFolder,
                 std::span<const EntryInfo> files,
                 const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                 CopyWrite write = CopyWrite::InPlaceWhenNew, CopySink* sink = nullptr) override;
  void rename(const std::u16string& from, const std::u16string& to) override;
  MoveOutcome moveEntry(const std::u16string& from, const std::u16string& to) override;
  LinkOutcome createHardLink(const std::u16string& existing,
                             const std::u16string& newPath) override;
  void removeAll(const std::u16string& path) override;
  void removeFile(const std::u16string& path) override;
  void writeFile(const std::u16string& path, std::string_view bytes) override;
  std::unique_ptr<AppendFile> createAppendFile(const std::u16string& path) override;
  std::string readFile(const std::u16string& path) override;
  HashedFile hashFile(const std::u16string& path, const std::function<void(std::uint64_t)>& onBytes,
                      bool followLink = false) override;
  void setLastWriteTime(const std::u16string& path, FileTime time) override;

  // --- Durability (durability_windows.cpp) ---
  SyncResult syncFileSystemOf(const std::u16string& folder) override;

  // --- Console (console_windows.cpp; the status line in status_console_windows.cpp) ---
  void writeStdout(std::string_view text) override;
  void flushStdout() override;
  bool isConsole(StandardStream stream) override;
  StreamTarget streamTarget(StandardStream stream) override;
  int errorConsoleWidth() override;
  void rewriteErrorLine(std::string_view text) override;

  // --- Clock (clock_windows.cpp) ---
  ClockTime clockTicks() override;
  std::int32_t utcOffsetMinutesAt(std::int64_t) override;

  // --- ProcessServices (temporary_log_windows.cpp, lock_windows.cpp, interrupt_windows.cpp) ---
  std::u16string temporaryLogFolder(std::u16string_view name) override;
  std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) override;
  std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder,
                                            std::u16string_view lockName) override;
  void catchStopRequests(std::string_view atOnceLine) override;
};

}  // namespace detail
}  // namespace tessaleaf
