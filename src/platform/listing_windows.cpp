// Queries and folder listings on Windows: attributes, entries, folder identity, resolved paths.
#include <aclapi.h>

#include <algorithm>
#include <iterator>

#include "paths/name_case.h"
#include "paths/text.h"
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {
namespace {

// Pattern for FindFirstFileW: never an empty component, which `\\?\` paths reject.
std::u16string AllEntriesPattern(const std::u16string& folder) { return JoinPath(folder, u"*"); }

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

std::uint64_t SizeValue(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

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

bool IsFollowedLink(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

// Reparse tags of what WSL and Windows itself make for Unix programs: a socket, a FIFO, a
// character or block device. None holds data a copy could read.
constexpr DWORD kUnixSocketTag = 0x80000023;  // IO_REPARSE_TAG_AF_UNIX
constexpr DWORD kWslFifoTag = 0x80000024;     // IO_REPARSE_TAG_LX_FIFO
constexpr DWORD kWslCharacterTag = 0x80000025;
constexpr DWORD kWslBlockTag = 0x80000026;

bool IsUnixSpecialFile(const WIN32_FIND_DATAW& data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  const DWORD tag = data.dwReserved0;
  return tag == kUnixSocketTag || tag == kWslFifoTag || tag == kWslCharacterTag ||
         tag == kWslBlockTag;
}

// What Windows keeps for programs of old, which a backup is not to enter: a link (most of
// them junctions) marked hidden and system whose access list denies everyone its listing. Its
// target is backed up where it really lies; through the link, every listing is refused.
// ("Junction Points" in Microsoft Learn's Volume Shadow Copy Service guide.) Only such links
// have their access list read.
bool IsCompatibilityLink(const std::u16string& path, const WIN32_FIND_DATAW& data,
                         ListingQueries& queries) {
  constexpr DWORD kMarks =
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return (data.dwFileAttributes & kMarks) == kMarks && IsLinkTag(data.dwReserved0) &&
         queries.deniesEveryoneListing(path);
}

// An app execution alias (WindowsApps\python.exe and its kin): a reparse point that only the
// system's program loader reads; opening it fails ("The file cannot be accessed by the
// system.", ERROR_CANT_ACCESS_FILE), so it holds nothing to copy.
bool IsAppExecutionAlias(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         data.dwReserved0 == static_cast<DWORD>(IO_REPARSE_TAG_APPEXECLINK);
}

// A file of a cloud folder ("files on demand") whose data is not on the disk: reading it
// downloads it. A placeholder folder is an ordinary folder to a listing.
bool IsOnlineOnly(const WIN32_FIND_DATAW& data) {
  constexpr DWORD kRecallOnOpen = 0x00040000;        // FILE_ATTRIBUTE_RECALL_ON_OPEN
  constexpr DWORD kRecallOnDataAccess = 0x00400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  return (data.dwFileAttributes &
          (kRecallOnOpen | kRecallOnDataAccess | FILE_ATTRIBUTE_OFFLINE)) != 0;
}

// What Windows keeps for itself at the root of a volume, marked system. DumpStack.log.tmp is
// the crash-dump driver's, held open for as long as the system runs.
bool IsOperatingSystemName(std::u16string_view name) {
  static constexpr std::u16string_view kNames[] = {u"system volume information",
                                                   u"pagefile.sys",
                                                   u"hiberfil.sys",
                                                   u"swapfile.sys",
                                                   u"$recycle.bin",
                                                   u"dumpstack.log.tmp"};
  if (name.size() > 25) return false;
  std::u16string lower(name);
  for (char16_t& unit : lower) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

// `path` without its extended-length prefix, as GetVolumePathNameW may give it either way.
std::u16string PlainForm(std::u16string path) {
  if (path.starts_with(kNetworkPrefix)) return u"\\\\" + path.substr(kNetworkPrefix.size());
  if (path.starts_with(kLocalPrefix)) return path.substr(kLocalPrefix.size());
  return path;
}

// Whether `folder` is the root of a volume (a drive's root, or a volume mounted on a folder).
bool IsVolumeRoot(const std::u16string& folder) {
  wchar_t mountPoint[MAX_PATH + 1];
  if (!GetVolumePathNameW(Wide(folder), mountPoint, MAX_PATH + 1)) return false;
  std::u16string root = PlainForm(FromWide(mountPoint));
  std::u16string path = PlainForm(folder);
  if (root.empty() || root.back() != kSeparator) root += kSeparator;
  if (path.empty() || path.back() != kSeparator) path += kSeparator;
  return FoldCase(root) == FoldCase(path);
}

}  // namespace

FoundEntry FoundFrom(const WIN32_FIND_DATAW& data) {
  return FoundEntry{FromWide(data.cFileName),
                    AttributesSeen(data.dwFileAttributes, data.dwReserved0)};
}

EntryInfo EntryFrom(const std::u16string& folder, const WIN32_FIND_DATAW& data,
                    ListingQueries& queries) {
  EntryInfo entry;
  FoundEntry found = FoundFrom(data);
  entry.name = std::move(found.name);
  entry.attributes = found.attributes;
  entry.lastWriteTime = FromFiletime(data.ftLastWriteTime);
  entry.size = SizeValue(data.nFileSizeHigh, data.nFileSizeLow);
  if (IsUnixSpecialFile(data)) {
    entry.note = EntryNote::Special;
    return entry;
  }
  // The name is looked at first: the volume's root is asked for only where it can matter.
  if (IsOnlineOnly(data)) {
    entry.note = EntryNote::OnlineOnly;
    return entry;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) && IsOperatingSystemName(entry.name) &&
      queries.isVolumeRoot(folder)) {
    entry.note = EntryNote::OperatingSystemOwn;
    return entry;
  }
  if (IsAppExecutionAlias(data) ||
      IsCompatibilityLink(JoinPath(folder, entry.name), data, queries)) {
    entry.note = EntryNote::OperatingSystemOwn;
    return entry;
  }
  if (IsFollowedLink(data)) {
    // A link reports its target; a dangling one keeps its own data.
    DWORD code = 0;
    if (auto target = queries.linkTarget(JoinPath(folder, entry.name), code)) {
      entry.attributes = target->dwFileAttributes | FILE_ATTRIBUTE_REPARSE_POINT;
      entry.lastWriteTime = FromFiletime(target->ftLastWriteTime);
      entry.size = SizeValue(target->nFileSizeHigh, target->nFileSizeLow);
    } else if (IsNotFound(code) || code == ERROR_CANT_RESOLVE_FILENAME) {
      // A link to a drive that is not plugged in, or to nothing: nothing to copy for now.
      entry.note = EntryNote::LinkTargetMissing;
    }
  }
  return entry;
}

namespace {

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

class SystemQueries : public ListingQueries {
 public:
  bool isVolumeRoot(const std::u16string& folder) override { return IsVolumeRoot(folder); }
  std::optional<BY_HANDLE_FILE_INFORMATION> linkTarget(const std::u16string& path,
                                                       DWORD& error) override {
    auto information = FollowedInformation(path);
    if (!information) error = GetLastError();
    return information;
  }
  bool deniesEveryoneListing(const std::u16string& path) override {
    const Handle link(CreateFileW(
        Wide(path), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!link.valid()) return false;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(link.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &list, nullptr, &descriptor) != ERROR_SUCCESS) {
      return false;
    }
    const bool denies = DeniesEveryoneListing(list);
    LocalFree(descriptor);
    return denies;
  }
};

}  // namespace

bool DeniesEveryoneListing(const ACL* list) {
  if (list == nullptr) return false;
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) return false;
  for (DWORD index = 0; index < list->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(list), index, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    const auto* denied = static_cast<const ACCESS_DENIED_ACE*>(entry);
    auto* sid = const_cast<DWORD*>(&denied->SidStart);
    if ((denied->Mask & FILE_LIST_DIRECTORY) != 0 && EqualSid(sid, everyone)) return true;
  }
  return false;
}

ListingQueries& SystemListingQueries() {
  static SystemQueries queries;
  return queries;
}

DWORD EntryAttributes(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return attributes;
  }
  // Find data carries the tag; no handle is opened, so nothing the entry's filter does on an
  // open (a cloud file's download) is started.
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(Wide(path), &data);
  if (find == INVALID_HANDLE_VALUE) return attributes;
  FindClose(find);
  return AttributesSeen(attributes, data.dwReserved0);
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

DWORD FollowedAttributes(const std::u16string& path) {
  Handle handle(OpenForMetadata(path));
  FILE_BASIC_INFO basic;
  if (!handle.valid() ||
      !GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return basic.FileAttributes;
}

FolderIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return FolderIdentity{information.dwVolumeSerialNumber,
                        SizeValue(information.nFileIndexHigh, information.nFileIndexLow)};
}

// The entries of a folder, read completely before the caller changes anything in it.
std::vector<FoundEntry> EntriesOf(const std::u16string& folder, const char* operation,
                                  const std::u16string& path, const std::u16string& path2) {
  std::vector<FoundEntry> entries;
  const ListingResult result = ForEachFound(
      folder, [&](const WIN32_FIND_DATAW& data) { entries.push_back(FoundFrom(data)); });
  if (result.status != ListingStatus::Complete) {
    throw FileSystemError(operation, path, path2, result.reason);
  }
  return entries;
}

std::optional<std::uint32_t> WindowsPlatform::attributesOf(const std::u16string& path) {
  const DWORD attributes = EntryAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attributes;
}

ListingResult WindowsPlatform::listFolder(const std::u16string& folder,
                                        const std::function<void(EntryInfo&&)>& onEntry) {
  ListingQueries& queries = SystemListingQueries();
  return ForEachFound(
      folder, [&](const WIN32_FIND_DATAW& data) { onEntry(EntryFrom(folder, data, queries)); });
}

// The find data already carries every detail of an entry: a brief listing costs the same.
ListingResult WindowsPlatform::listFolderBrief(const std::u16string& folder,
                                             const std::function<void(EntryInfo&&)>& onEntry) {
  return listFolder(folder, onEntry);
}

std::optional<FolderIdentity> WindowsPlatform::folderIdentity(const std::u16string& path) {
  const auto information = FollowedInformation(path);
  if (!information) return std::nullopt;
  return IdentityOf(*information);
}

// What Windows itself makes of a typed path, before the extended-length prefix switches that
// off: joined to the current folder, "/" as "\\", "." and ".." resolved. Text only.
std::u16string WindowsPlatform::fullPath(const std::u16string& path) {
  const DWORD needed = GetFullPathNameW(Wide(path), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring buffer(needed, L'\0');
  const DWORD length = GetFullPathNameW(Wide(path), needed, buffer.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  return FromWide(buffer.data(), length);
}

std::optional<std::u16string> WindowsPlatform::resolvedPath(const std::u16string& path) {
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

}  // namespace detail
}  // namespace tessaleaf
