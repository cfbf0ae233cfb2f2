// Who can reach the store's folders, on Windows: a protected access list for the account that
// runs the program, SYSTEM and Administrators, inherited by everything below.
#include "platform/windows_internal.h"

#include <aclapi.h>

#include <array>
#include <string>
#include <vector>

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

// The access list the store's folders get, made once per process; null when it cannot be made.
ACL* PrivateList() {
  static ACL* const list = []() -> ACL* {
    std::array<std::vector<BYTE>, 3> sids = {ProcessUserSid(), WellKnownSid(WinLocalSystemSid),
                                             WellKnownSid(WinBuiltinAdministratorsSid)};
    for (const std::vector<BYTE>& sid : sids) {
      if (sid.empty()) return nullptr;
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
      return nullptr;
    }
    return made;  // kept for the life of the process
  }();
  return list;
}

}  // namespace

std::string WindowsPlatform::keepPrivate(const std::u16string& folder) {
  ACL* const wanted = PrivateList();
  if (wanted == nullptr || !KeepsAccessLists(folder)) return {};
  std::u16string path = folder;
  auto* wide = reinterpret_cast<wchar_t*>(path.data());
  // Setting the list walks everything below the folder to pass it on, once. A folder whose
  // list is protected already is left alone, so later runs pay one read, and a list the user
  // set on purpose (to share the store with a group) stays as it is.
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &current, nullptr, &descriptor) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool settled = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                         (control & SE_DACL_PROTECTED) != 0;
    LocalFree(descriptor);
    if (settled) return {};
  }
  const DWORD code =
      SetNamedSecurityInfoW(wide, SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, wanted, nullptr);
  // Only missing rights are worth a line; a file system that turns the call down as
  // unsupported (a share) keeps what it has, as FAT does.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD) return SystemMessage(code);
  return {};
}

}  // namespace detail
}  // namespace tessaleaf
