// What bounds a power cut on Windows: the copies flush each file themselves (copy_windows.cpp);
// here the volume's own records are flushed, and the files changed since a run that did not
// finish began are found.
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

// The files below `folder` (at `relative`) whose change time is at or after `since`
// (FILETIME units), appended to `found`. Links and junctions are not entered; a folder that
// cannot be read is passed over (the mirror's scan reports it).
void FindChangedFiles(const std::u16string& folder, const std::u16string& relative,
                      std::int64_t since, std::vector<std::u16string>& found) {
  std::vector<FoundEntry> entries;
  try {
    entries = EntriesOf(folder, "changed_files", folder, {});
  } catch (const FileSystemError&) {
    return;
  }
  for (const FoundEntry& entry : entries) {
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const std::u16string path = JoinPath(folder, entry.name);
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      FindChangedFiles(path, JoinPath(relative, entry.name), since, found);
      continue;
    }
    Handle file(CreateFileW(Wide(path), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    FILE_BASIC_INFO basic;
    if (!file.valid() ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
      continue;
    }
    // The creation time counts too, for a file system that keeps no change time.
    const std::int64_t changed = std::max(basic.ChangeTime.QuadPart, basic.CreationTime.QuadPart);
    if (changed >= since) found.push_back(JoinPath(relative, entry.name));
  }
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

std::vector<std::u16string> WindowsPlatform::filesChangedSince(const std::u16string& folder,
                                                               std::int64_t ticks) {
  if (!IsFolder(folder)) throw LastError("changed_files", folder);
  std::vector<std::u16string> found;
  FindChangedFiles(folder, u"", ticks + kUnixEpochInFileTime, found);
  return found;
}

}  // namespace detail
}  // namespace tessaleaf
