// The folder for temporary log files on Windows, and the log file written there.
#include "platform/windows_internal.h"

#include <aclapi.h>
#include <io.h>
#include <share.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

class WindowsLogOutput : public LogOutput {
 public:
  explicit WindowsLogOutput(std::FILE* file) : file_(file) {}
  ~WindowsLogOutput() override { std::fclose(file_); }
  void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), file_); }
  void flush() override { std::fflush(file_); }
  void sync() override {
    flush();
    const intptr_t handle = _get_osfhandle(_fileno(file_));
    if (handle != -1) FlushFileBuffers(reinterpret_cast<HANDLE>(handle));
  }

 private:
  std::FILE* file_;
};

// GetTempPath2W (Windows 11, and 10 since 2022) gives a process run as SYSTEM the system's own
// temporary folder, which other users cannot write to, where GetTempPathW gives C:\Windows\Temp,
// which they can. Looked up at run time: older systems lack it.
DWORD TemporaryPath(wchar_t* buffer, DWORD size) {
  using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto getTempPath2 = reinterpret_cast<TempPathFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  return getTempPath2 != nullptr ? getTempPath2(size, buffer) : GetTempPathW(size, buffer);
}

// The identity of the process's token, as OwnedByAccount reads it; empty where the token
// cannot be read.
TokenIdentity ProcessTokenIdentity() {
  TokenIdentity identity;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return identity;
  const Handle held(token);
  auto information = [&](TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetTokenInformation(token, kind, data.data(), size, &size)) data.clear();
    return data;
  };
  auto copy = [](PSID sid) {
    const auto* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
  };
  if (const std::vector<BYTE> user = information(TokenUser); !user.empty()) {
    identity.user = copy(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  }
  if (const std::vector<BYTE> owner = information(TokenOwner); !owner.empty()) {
    identity.owner = copy(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner);
  }
  // Every group, whatever its attributes: a token that UAC filtered holds Administrators for
  // deny only, and the account is a member all the same.
  if (const std::vector<BYTE> groups = information(TokenGroups); !groups.empty()) {
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i)
      identity.groups.push_back(copy(list->Groups[i].Sid));
  }
  return identity;
}

// Why the folder `path` may not hold the logs: a reparse point (a junction or link someone put
// where the folder goes, leading elsewhere), or owned by another account. Nothing when it may;
// an owner the file system does not keep (FAT) is no reason.
const char* RefusalOfFolder(const std::u16string& path) {
  // The entry's own attributes, not its target's (so Wine reports its links, too).
  const DWORD attributes = EntryAttributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "is a reparse point";
  }
  const Handle folder(CreateFileW(Wide(path), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!folder.valid()) return nullptr;  // the log file's creation then says what is wrong
  FILE_ATTRIBUTE_TAG_INFO information;
  if (GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &information,
                                   sizeof information)) {
    const DWORD seen = AttributesSeen(information.FileAttributes, information.ReparseTag);
    if ((seen & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "is a reparse point";
    if ((seen & FILE_ATTRIBUTE_DIRECTORY) == 0) return "is not a folder";
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  const bool own = owner == nullptr || OwnedByAccount(owner, ProcessTokenIdentity());
  LocalFree(descriptor);
  return own ? nullptr : "is owned by another user";
}

}  // namespace

bool OwnedByAccount(PSID owner, const TokenIdentity& token) {
  auto is = [owner](const std::vector<BYTE>& sid) {
    return !sid.empty() && EqualSid(owner, const_cast<BYTE*>(sid.data()));
  };
  if (is(token.user) || is(token.owner)) return true;
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
      !EqualSid(owner, administrators)) {
    return false;
  }
  for (const std::vector<BYTE>& group : token.groups) {
    if (is(group)) return true;
  }
  return false;
}

std::u16string WindowsPlatform::temporaryLogFolder(std::u16string_view name) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = TemporaryPath(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  const std::u16string folder = JoinPath(FromWide(buffer, length), std::u16string(name));
  if (!exists(folder)) createFolders(folder);
  // The temporary folder may be one all users can write to (C:\Windows\Temp for a service
  // where GetTempPath2W is missing): the logs' folder is used only when it is this account's
  // own, and no link someone put there.
  if (const char* refusal = RefusalOfFolder(folder)) {
    throw FileSystemError("temporary_folder", folder, refusal);
  }
  return folder;
}

std::unique_ptr<LogOutput> WindowsPlatform::createLogOutput(const std::u16string& path) {
  // Text mode: a line feed is stored as CR LF. Others may read and write while it is open.
  std::FILE* file = _wfsopen(Wide(path), L"w", _SH_DENYNO);
  if (file == nullptr) return nullptr;
  return std::make_unique<WindowsLogOutput>(file);
}

}  // namespace detail
}  // namespace tessaleaf
