// The folder for temporary log files on Windows, and the log file written there.
#include "platform/windows_internal.h"

#include <io.h>
#include <share.h>

#include <cstdio>
#include <memory>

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

}  // namespace

std::u16string WindowsPlatform::temporaryLogFolder(std::u16string_view name) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  const std::u16string folder = JoinPath(FromWide(buffer, length), std::u16string(name));
  if (!exists(folder)) createFolders(folder);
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
