// What bounds a power cut on Windows: the copies flush each file themselves (copy_windows.cpp);
// here the volume's own records are flushed.
#include "platform/windows_internal.h"

#include <algorithm>

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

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
  // "\\?\Volume{...}\" names the volume's root folder; without the last backslash, the volume.
  if (!device.empty() && device.back() == kSeparator) device.pop_back();
  Handle handle(CreateFileW(Wide(device), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
  return handle.valid() && FlushFileBuffers(handle.get());
}

}  // namespace

// Every file a copy wrote is flushed already. What is left are the file system's own records
// (folders made, entries removed or renamed): flushing the volume writes them; a process that
// may not flush the volume flushes the folder, which commits the journal of the volume's
// metadata up to now.
void WindowsPlatform::syncFileSystemOf(const std::u16string& folder) {
  if (FlushVolumeOf(folder)) return;
  Handle handle(CreateFileW(Wide(folder), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid() || !FlushFileBuffers(handle.get())) throw LastError("sync", folder);
}

}  // namespace detail
}  // namespace tessaleaf
