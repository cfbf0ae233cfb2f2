// The store's folder lock on Windows: a lock file opened without sharing, released when the
// process ends.
#include "platform/windows_internal.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

class WindowsFolderLock : public FolderLock {
 public:
  WindowsFolderLock(HANDLE handle, std::u16string folder)
      : handle_(handle), folder_(std::move(folder)) {}
  ~WindowsFolderLock() override { CloseHandle(handle_); }

  std::string note() override {
    if (SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      throw LastError("lock_note", folder_);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) {
        throw LastError("lock_note", folder_);
      }
      if (got == 0) return content;
      content.append(buffer, got);
    }
  }

  void writeNote(std::string_view text) override {
    if (SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      throw LastError("lock_note", folder_);
    }
    while (!text.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        throw LastError("lock_note", folder_);
      }
      text.remove_prefix(written);
    }
    if (!SetEndOfFile(handle_) || !FlushFileBuffers(handle_)) {
      throw LastError("lock_note", folder_);
    }
  }

 private:
  HANDLE handle_;
  std::u16string folder_;
};

}  // namespace

std::unique_ptr<FolderLock> WindowsPlatform::tryLockFolder(const std::u16string& folder,
                                                           std::u16string_view lockName) {
  const std::u16string path = JoinPath(folder, std::u16string(lockName));
  // No sharing: while this handle is open, no other process can open the file; the handle,
  // and so the lock, goes away with the process.
  HANDLE handle = CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return std::make_unique<WindowsFolderLock>(handle, folder);
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return nullptr;
  throw ErrorFromCode(code, "lock", folder);
}

}  // namespace detail
}  // namespace tessaleaf
