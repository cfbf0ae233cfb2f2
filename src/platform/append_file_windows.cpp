// Files written from start to end and put on disk when the writer chooses.
#include <algorithm>

#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {
namespace {

class WindowsAppendFile final : public AppendFile {
 public:
  WindowsAppendFile(std::u16string path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}

  void append(std::string_view bytes) override {
    while (!bytes.empty()) {
      // WriteFile counts in a DWORD, so pieces of at most 1 MiB keep the cast from losing bits:
      // 2.5 MiB goes out in three calls.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      DWORD written = 0;
      if (!WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr)) {
        throw LastError("append", path_);
      }
      // Moves on by what was really written, so a short write is followed by the rest.
      bytes.remove_prefix(written);
    }
  }

  void sync() override {
    if (!FlushFileBuffers(handle_.get())) throw LastError("sync", path_);
  }

 private:
  std::u16string path_;
  Handle handle_;
};

}  // namespace

std::unique_ptr<AppendFile> WindowsPlatform::createAppendFile(const std::u16string& path) {
  // Empties an existing file. While the handle is open, others can open the file for reading but
  // not for writing or deletion.
  HANDLE handle = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw LastError("create_file", path);
  return std::make_unique<WindowsAppendFile>(path, handle);
}

}  // namespace detail
}  // namespace tessaleaf
