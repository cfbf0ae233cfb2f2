// The traits of the file system that holds a folder, on Windows.
#include "platform/windows_internal.h"

#include <string>

namespace tessaleaf {
namespace detail {

// A volume whose name cannot be read is taken as NTFS (every unit of time kept, case ignored).
VolumeTraits WindowsPlatform::volumeTraitsOf(const std::u16string& folder) {
  const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(folder.c_str()),
                                    FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  wchar_t name[MAX_PATH + 1] = {};
  if (handle != INVALID_HANDLE_VALUE) {
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                       MAX_PATH + 1)) {
      name[0] = L'\0';
    }
    CloseHandle(handle);
  }
  return WindowsVolumeTraits(reinterpret_cast<const char16_t*>(name));
}

}  // namespace detail
}  // namespace tessaleaf
