// The store's folder lock on Windows: a lock file opened without sharing, released when the
// process ends.
#include "platform/windows_internal.h"

#include <memory>

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

class WindowsFolderLock : public FolderLock {
 public:
  explicit WindowsFolderLock(HANDLE handle) : handle_(handle) {}
  ~WindowsFolderLock() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<FolderLock> WindowsPlatform::tryLockFolder(const std::u16string& folder) {
  const std::u16string path = JoinPath(folder, FromWide(kLockFileName));
  // No sharing: while this handle is open, no other process can open the file; the handle,
  // and so the lock, goes away with the process.
  HANDLE handle = CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return std::make_unique<WindowsFolderLock>(handle);
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return nullptr;
  throw ErrorFromCode(code, "lock", folder);
}

}  // namespace detail
}  // namespace tessaleaf
