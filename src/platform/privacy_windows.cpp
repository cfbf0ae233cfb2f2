// Who can reach the store's folders, on Windows: a protected access list for the account that
// runs the program, SYSTEM and Administrators, inherited by everything below.
#include <aclapi.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {
namespace {

// The SID of the account the process runs as; empty when the token cannot be read.
std::vector<BYTE> ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const Handle held(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> data(size);
  if (!GetTokenInformation(token, TokenUser, data.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid;
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = SECURITY_MAX_SID_SIZE;
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

// Whether the volume that holds `folder` keeps access lists (NTFS, ReFS; not FAT nor exFAT).
// A folder that cannot be opened gets nothing done to it here.
bool KeepsAccessLists(const std::u16string& folder) {
  const Handle handle(CreateFileW(Wide(folder), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return false;
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                     0)) {
    return false;
  }
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

std::vector<BYTE> BytesOf(const ACL* list) {
  if (list == nullptr) return {};
  const auto* bytes = reinterpret_cast<const BYTE*>(list);
  return std::vector<BYTE>(bytes, bytes + list->AclSize);
}

const ACL* AsList(const std::vector<BYTE>& bytes) {
  return bytes.empty() ? nullptr : reinterpret_cast<const ACL*>(bytes.data());
}

// `list` with one more entry at its end: SYSTEM allowed to synchronize with the folder itself,
// which it may do anyway, so that the entry changes nothing but what the list says.
std::vector<BYTE> WithPendingMark(const std::vector<BYTE>& list, const std::vector<BYTE>& system) {
  const std::size_t entry = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + system.size();
  std::vector<BYTE> marked(list.size() + entry + sizeof(DWORD), 0);
  std::memcpy(marked.data(), list.data(), list.size());
  auto* made = reinterpret_cast<ACL*>(marked.data());
  made->AclSize = static_cast<WORD>(marked.size());
  if (!AddAccessAllowedAceEx(made, ACL_REVISION, 0, SYNCHRONIZE,
                             const_cast<BYTE*>(system.data()))) {
    return {};
  }
  return marked;
}

// The lists the store's folders get, made once per process; empty when they cannot be made.
const PrivateLists& ProcessPrivateLists() {
  static const PrivateLists lists = []() -> PrivateLists {
    std::array<std::vector<BYTE>, 3> sids = {ProcessUserSid(), WellKnownSid(WinLocalSystemSid),
                                             WellKnownSid(WinBuiltinAdministratorsSid)};
    for (const std::vector<BYTE>& sid : sids) {
      if (sid.empty()) return {};
    }
    std::array<EXPLICIT_ACCESS_W, 3> grants{};
    for (std::size_t i = 0; i < grants.size(); ++i) {
      grants[i].grfAccessPermissions = FILE_ALL_ACCESS;
      grants[i].grfAccessMode = SET_ACCESS;
      grants[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
      grants[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      grants[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
      grants[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i].data());
    }
    PACL made = nullptr;
    if (SetEntriesInAclW(static_cast<ULONG>(grants.size()), grants.data(), nullptr, &made) !=
        ERROR_SUCCESS) {
      return {};
    }
    PrivateLists lists;
    lists.wanted = BytesOf(made);
    LocalFree(made);
    lists.pending = WithPendingMark(lists.wanted, sids[1]);
    if (lists.pending.empty()) return {};
    return lists;
  }();
  return lists;
}

// Only missing rights are worth a line; a file system that turns the call down as unsupported
// (a share) keeps what it has, as FAT does.
std::optional<std::string> RefusalOf(DWORD code) {
  if (code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD) return SystemMessage(code);
  return std::nullopt;
}

// Whether an entry directly inside `folder` kept the list it had before `wanted` was set on
// the folder: the list was not passed down to it, nor, perhaps, to what follows it.
bool SomeEntryMissedTheList(const std::u16string& folder, const ACL* wanted,
                            const AccessListCalls& calls) {
  for (const std::u16string& entry : calls.entriesOf(folder)) {
    const std::optional<AccessListState> state = calls.read(entry);
    // A list of the user's own making (protected) is left as it is, as on the folder.
    if (state && !state->isProtected && !TookList(*state, wanted)) return true;
  }
  return false;
}

}  // namespace

bool SameEntries(const ACL* first, const ACL* second) {
  if (first == nullptr || second == nullptr) return first == second;
  if (first->AceCount != second->AceCount) return false;
  for (DWORD index = 0; index < first->AceCount; ++index) {
    void* a = nullptr;
    void* b = nullptr;
    if (!GetAce(const_cast<ACL*>(first), index, &a) ||
        !GetAce(const_cast<ACL*>(second), index, &b)) {
      return false;
    }
    const WORD size = static_cast<const ACE_HEADER*>(a)->AceSize;
    if (size != static_cast<const ACE_HEADER*>(b)->AceSize || std::memcmp(a, b, size) != 0) {
      return false;
    }
  }
  return true;
}

bool TookList(const AccessListState& entry, const ACL* wanted) {
  if (entry.isProtected || wanted == nullptr) return false;
  const ACL* list = AsList(entry.list);
  if (list == nullptr) return false;
  DWORD next = 0;  // the entry of `wanted` the next inherited one must match
  for (DWORD index = 0; index < list->AceCount; ++index) {
    void* got = nullptr;
    if (!GetAce(const_cast<ACL*>(list), index, &got)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(got);
    if ((header->AceFlags & INHERITED_ACE) == 0) continue;
    void* expected = nullptr;
    if (next >= wanted->AceCount || !GetAce(const_cast<ACL*>(wanted), next++, &expected)) {
      return false;
    }
    const auto* have = static_cast<const ACCESS_ALLOWED_ACE*>(got);
    const auto* want = static_cast<const ACCESS_ALLOWED_ACE*>(expected);
    if (header->AceType != want->Header.AceType || have->Mask != want->Mask ||
        !EqualSid(const_cast<DWORD*>(&have->SidStart), const_cast<DWORD*>(&want->SidStart))) {
      return false;
    }
  }
  return next == wanted->AceCount;
}

std::optional<std::string> KeepFolderPrivate(const std::u16string& folder,
                                             const PrivateLists& lists,
                                             const AccessListCalls& calls) {
  const ACL* wanted = AsList(lists.wanted);
  const ACL* pending = AsList(lists.pending);
  // Setting the list walks everything below the folder to pass it on, once. A folder whose
  // list is settled is left alone, so later runs pay one read per folder and one per entry
  // directly inside it, and a list the user set on purpose (to share the store with a group)
  // stays as it is.
  if (const std::optional<AccessListState> current = calls.read(folder);
      current && current->isProtected) {
    const ACL* list = AsList(current->list);
    const bool cut = SameEntries(list, pending);
    const bool ours = SameEntries(list, wanted);
    if (!cut && (!ours || !SomeEntryMissedTheList(folder, wanted, calls))) return std::nullopt;
  }
  // While the list is passed down the folder shows `pending`: a run cut off meanwhile leaves
  // that mark, and the next run passes the list down again.
  if (const DWORD code = calls.setAndPassDown(folder, pending)) return RefusalOf(code);
  return RefusalOf(calls.setOwn(folder, wanted));
}

AccessListCalls& SystemAccessListCalls() {
  static AccessListCalls calls = [] {
    AccessListCalls made;
    made.read = [](const std::u16string& path) -> std::optional<AccessListState> {
      std::u16string name = path;
      PACL list = nullptr;
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      if (GetNamedSecurityInfoW(reinterpret_cast<wchar_t*>(name.data()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                                &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
      }
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      AccessListState state;
      state.isProtected = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                          (control & SE_DACL_PROTECTED) != 0;
      state.list = BytesOf(list);
      LocalFree(descriptor);
      return state;
    };
    made.entriesOf = [](const std::u16string& folder) {
      std::vector<std::u16string> paths;
      try {
        for (const FoundEntry& entry : EntriesOf(folder, "keep_private", folder, {})) {
          paths.push_back(JoinPath(folder, entry.name));
        }
      } catch (const FileSystemError&) {
        // A folder that cannot be listed shows nothing that missed the list.
      }
      return paths;
    };
    made.setAndPassDown = [](const std::u16string& folder, const ACL* list) -> DWORD {
      std::u16string name = folder;
      return SetNamedSecurityInfoW(reinterpret_cast<wchar_t*>(name.data()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, const_cast<ACL*>(list), nullptr);
    };
    made.setOwn = [](const std::u16string& folder, const ACL* list) -> DWORD {
      SECURITY_DESCRIPTOR descriptor;
      if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
          !SetSecurityDescriptorDacl(&descriptor, TRUE, const_cast<ACL*>(list), FALSE) ||
          !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
          !SetFileSecurityW(Wide(folder), DACL_SECURITY_INFORMATION, &descriptor)) {
        return GetLastError();
      }
      return 0;
    };
    return made;
  }();
  return calls;
}

std::optional<std::string> WindowsPlatform::keepPrivate(const std::u16string& folder) {
  const PrivateLists& lists = ProcessPrivateLists();
  if (lists.wanted.empty() || !KeepsAccessLists(folder)) return std::nullopt;
  return KeepFolderPrivate(folder, lists, SystemAccessListCalls());
}

}  // namespace detail
}  // namespace tessaleaf
