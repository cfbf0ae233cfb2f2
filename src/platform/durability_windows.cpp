// What bounds a power cut on Windows: the files the copies wrote are flushed in batches, by one
// flush of their volume where the process may, else one by one; the volume's own records are
// flushed with them.
#include "platform/windows_internal.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "paths/text.h"
namespace tessaleaf {
namespace detail {
namespace {

// How many written files wait for a flush at most: a flush per batch, not per file, and a
// bounded list however large the run.
constexpr std::size_t kMostUnflushedFiles = 8192;

// The codes with which shares and file-system drivers turn a flush down: nothing was written
// wrong, the destination just does not offer it.
bool IsRefusedFlush(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER;
}

// The files written since their last flush, and the first flush refused since the last sync.
class UnflushedFiles {
 public:
  // Returns whether the batch is full.
  bool add(const std::u16string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(path);
    return files_.size() >= kMostUnflushedFiles;
  }
  std::vector<std::u16string> take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(files_, {});
  }
  void noteRefusal(const std::string& reason) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (refusal_.empty()) refusal_ = reason;
  }
  std::string takeRefusal() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(refusal_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::u16string> files_;
  std::string refusal_;
};

UnflushedFiles& Unflushed() {
  static UnflushedFiles files;
  return files;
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
    Handle file(CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !FlushFileBuffers(file.get())) code = GetLastError();
  }
  if (readOnly && !SetFileAttributesW(Wide(path), attributes) && code == 0) code = GetLastError();
  return code;
}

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

// Puts `files` on disk one by one. A file gone since (a temporary log archived and removed)
// needs nothing; a flush that fails is noted as refused.
void FlushEach(const std::vector<std::u16string>& files) {
  for (const std::u16string& path : files) {
    const DWORD code = FlushFile(path);
    if (code != 0 && !IsNotFound(code)) Unflushed().noteRefusal(SystemMessage(code));
  }
}

}  // namespace

// A full batch is flushed with one flush of its volume where the process may (a backup writes
// all its files to the store's volume), else file by file.
void NoteWrittenFile(const std::u16string& path) {
  if (!Unflushed().add(path)) return;
  const std::vector<std::u16string> files = Unflushed().take();
  if (!files.empty() && !FlushVolumeOf(files.front())) FlushEach(files);
}

// The files are flushed first; then the folder, which commits the journal of the volume's
// metadata (folders made, entries removed or renamed) up to now. A share or a driver that
// turns the folder's flush down is noted, not raised: the files were flushed all the same,
// and a run that stopped here would stop on every later run too.
SyncResult WindowsPlatform::syncFileSystemOf(const std::u16string& folder) {
  if (!IsFolder(folder)) throw LastError("sync", folder);
  std::vector<std::u16string> files = Unflushed().take();
  if (FlushVolumeOf(folder)) return {Unflushed().takeRefusal()};
  FlushEach(files);
  Handle handle(CreateFileW(Wide(folder), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid() || !FlushFileBuffers(handle.get())) {
    const DWORD code = GetLastError();
    if (!IsRefusedFlush(code)) throw ErrorFromCode(code, "sync", folder);
    Unflushed().noteRefusal(SystemMessage(code));
  }
  return {Unflushed().takeRefusal()};
}

}  // namespace detail
}  // namespace tessaleaf
