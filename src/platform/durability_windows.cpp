// What bounds a power cut on Windows: the files the copies wrote are flushed in batches, by one
// flush of their volume where the process may, else one by one; the volume's own records are
// flushed with them.
#include <winternl.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "paths/text.h"
#include "platform/windows_internal.h"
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
    if (!refusal_) refusal_ = reason;
  }
  std::optional<std::string> takeRefusal() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(refusal_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::vector<std::u16string> files_;
  std::optional<std::string> refusal_;
};

UnflushedFiles& Unflushed() {
  static UnflushedFiles files;
  return files;
}

// The codes with which a file system turns down a flush that keeps the device's cache for
// later (NtFlushBuffersFileEx's flags are NTFS's, FAT's and exFAT's; ReFS and shares answer
// STATUS_INVALID_PARAMETER or STATUS_NOT_SUPPORTED): the file then takes a normal flush.
bool IsFlushWithoutSyncRefused(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_FUNCTION;
}

// Flushes the file at `path` as `calls` offer: without the device's cache where they can
// (`deviceFlushOwed` then turns true), else normally. A read-only file cannot be opened for
// writing, which a flush needs: its attribute is cleared for the flush and set again. Returns
// an error code, 0 when flushed.
DWORD FlushFile(const std::u16string& path, const FlushCalls& calls, bool& deviceFlushOwed) {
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
    if (!file.valid()) {
      code = GetLastError();
    } else if (calls.withoutDeviceCache && (code = calls.withoutDeviceCache(file.get())) == 0) {
      deviceFlushOwed = true;
    } else if (code == 0 || IsFlushWithoutSyncRefused(code)) {
      code = calls.whole(file.get());
    }
  }
  if (readOnly && !SetFileAttributesW(Wide(path), attributes) && code == 0) code = GetLastError();
  return code;
}

// Opens the folder `folder` for a flush; an invalid handle when it cannot be.
HANDLE OpenFolderForFlush(const std::u16string& folder) {
  return CreateFileW(Wide(folder), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// NtFlushBuffersFileEx with FLUSH_FLAGS_NO_SYNC, looked up in ntdll at run time (Windows 8
// and later have it); NTSTATUS codes become Win32 codes through RtlNtStatusToDosError.
DWORD FlushWithoutDeviceCache(HANDLE file) {
  using FlushBuffersFileEx = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, IO_STATUS_BLOCK*);
  using StatusToError = ULONG(NTAPI*)(LONG);
  constexpr ULONG kNoSync = 0x00000002;  // FLUSH_FLAGS_NO_SYNC
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  static const auto flush = reinterpret_cast<FlushBuffersFileEx>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtFlushBuffersFileEx")));
  static const auto toError = reinterpret_cast<StatusToError>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  IO_STATUS_BLOCK status{};
  const LONG result = flush(file, kNoSync, nullptr, 0, &status);
  if (result >= 0) return 0;
  return toError != nullptr ? toError(result) : ERROR_INVALID_FUNCTION;
}

DWORD FlushWhole(HANDLE file) { return FlushFileBuffers(file) ? 0 : GetLastError(); }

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

// Puts `files` on disk through `calls`, without flushing each file's device cache where they
// can. A file gone since (a temporary log archived and removed) needs nothing; a flush that
// fails is noted as refused. Returns the path of the last file whose device flush is owed,
// empty when none is.
std::u16string FlushEach(const std::vector<std::u16string>& files, const FlushCalls& calls) {
  std::u16string owed;
  for (const std::u16string& path : files) {
    bool deviceFlushOwed = false;
    const DWORD code = FlushFile(path, calls, deviceFlushOwed);
    if (code != 0 && !IsNotFound(code)) Unflushed().noteRefusal(SystemMessage(code));
    if (deviceFlushOwed) owed = path;
  }
  return owed;
}

// The folder that holds `path`.
std::u16string FolderOf(const std::u16string& path) {
  const std::size_t cut = path.find_last_of(kSeparator);
  return cut == std::u16string::npos ? path : path.substr(0, cut);
}

}  // namespace

FlushCalls& SystemFlushCalls() {
  static FlushCalls calls = [] {
    FlushCalls made;
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtFlushBuffersFileEx") != nullptr) {
      made.withoutDeviceCache = FlushWithoutDeviceCache;
    }
    made.whole = FlushWhole;
    return made;
  }();
  return calls;
}

// Each file's own normal flush would flush the device's cache too, once per file: a slow disk
// (a USB stick, a disk behind a controller that honours every flush) spends most of a run's
// flush there. The files go without it, and the folder's flush then flushes the device once.
DWORD FlushFilesAndFolder(const std::vector<std::u16string>& files, const std::u16string& folder,
                          const FlushCalls& calls) {
  const std::u16string owed = FlushEach(files, calls);
  DWORD code = 0;
  {
    Handle handle(OpenFolderForFlush(folder));
    code = !handle.valid() ? GetLastError() : calls.whole(handle.get());
  }
  // What was written without the device's cache reaches the disk through one normal flush
  // all the same: the last such file's.
  if (code != 0 && !owed.empty()) {
    bool deviceFlushOwed = false;
    const DWORD last = FlushFile(owed, FlushCalls{{}, calls.whole}, deviceFlushOwed);
    if (last != 0 && !IsNotFound(last)) Unflushed().noteRefusal(SystemMessage(last));
  }
  return code;
}

// A full batch is flushed with one flush of its volume where the process may (a backup writes
// all its files to the store's volume), else file by file with one flush of the device's cache
// at the end.
void NoteWrittenFile(const std::u16string& path) {
  if (!Unflushed().add(path)) return;
  const std::vector<std::u16string> files = Unflushed().take();
  if (files.empty() || FlushVolumeOf(files.front())) return;
  FlushFilesAndFolder(files, FolderOf(files.back()), SystemFlushCalls());
}

// The files are flushed first; then the folder, which commits the journal of the volume's
// metadata (folders made, entries removed or renamed) up to now. A share or a driver that
// turns the folder's flush down is noted, not raised: the files were flushed all the same,
// and a run that stopped here would stop on every later run too.
SyncResult WindowsPlatform::syncFileSystemOf(const std::u16string& folder) {
  if (!IsFolder(folder)) throw LastError("sync", folder);
  std::vector<std::u16string> files = Unflushed().take();
  if (FlushVolumeOf(folder)) return {Unflushed().takeRefusal()};
  const DWORD code = FlushFilesAndFolder(files, folder, SystemFlushCalls());
  if (code != 0) {
    if (!IsRefusedFlush(code)) throw ErrorFromCode(code, "sync", folder);
    Unflushed().noteRefusal(SystemMessage(code));
  }
  return {Unflushed().takeRefusal()};
}

}  // namespace detail
}  // namespace tessaleaf
