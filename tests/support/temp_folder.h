// A fresh folder for one test, under the user's temporary folder, removed with everything in
// it when the test ends. Paths are in the program's own form (`\\?\...`), as the program
// carries its roots, so tests exercise the same path handling as a run.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf::testing {

class TempFolder {
 public:
  TempFolder() {
    // Real files even while a test has a fake platform installed.
    Platform& platform = NativePlatform();
    const std::u16string base = AddLongPathPrefix(platform.temporaryLogFolder(u"TessaleafTests"));
    std::random_device random;
    const std::uint64_t unique = (std::uint64_t{random()} << 32) ^ random() ^
                                 static_cast<std::uint64_t>(platform.clockTicks().ticks);
    std::string name = "t";
    name += std::to_string(unique);
    path_ = JoinPath(base, AsciiToUtf16(name));
    platform.createFolder(path_);
  }

  ~TempFolder() {
    try {
      NativePlatform().removeAll(path_);
    } catch (const FileSystemError&) {
      // A test that failed may leave something that cannot be removed; it must not hide the
      // test's own result.
    }
  }

  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder itself.
  const std::u16string& path() const { return path_; }

  // `relative` (elements separated by backslashes) below the folder.
  std::u16string path(std::u16string_view relative) const {
    return JoinPath(path_, std::u16string(relative));
  }

 private:
  std::u16string path_;
};

// Writes `bytes` as the whole content of the file at `path`, creating its parent folders.
inline void WriteTestFile(const std::u16string& path, std::string_view bytes) {
  const std::size_t separator = path.rfind(u'\\');
  if (separator != std::u16string::npos && separator > 4) {  // more than the `\\?\` prefix
    NativePlatform().createFolders(path.substr(0, separator));
  }
  NativePlatform().writeFile(path, bytes);
}

inline std::string ReadTestFile(const std::u16string& path) {
  return NativePlatform().readFile(path);
}

}  // namespace tessaleaf::testing
