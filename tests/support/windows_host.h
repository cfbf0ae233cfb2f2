// What only Windows, or Wine standing in for it, can do for a test: map a drive letter to a
// folder and make folder links. For *_windows_test.cpp files only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "paths/platform.h"

namespace tessaleaf::testing {

inline const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline std::u16string WithoutLongPathPrefix(const std::u16string& path) {
  return path.rfind(u"\\\\?\\", 0) == 0 ? path.substr(4) : path;
}

// Wine exposes the Unix side through a few functions of its own; real Windows has none of them.
class WineHost {
 public:
  WineHost() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    unixFileName_ = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  }

  bool available() const { return unixFileName_ != nullptr; }

  // The Unix path of a Windows path; empty when there is none.
  std::string unixPathOf(const std::u16string& path) const {
    char* unix = unixFileName_(Wide(WithoutLongPathPrefix(path)));
    if (unix == nullptr) return {};
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
  }

  // Starts a Unix program (Wine starts Unix executables too) and waits until `done` holds, for
  // a few seconds at most: Wine does not report when such a program ends, nor its status.
  template <typename Done>
  static bool run(const std::vector<std::string>& arguments, Done&& done) {
    std::wstring commandLine;
    for (const std::string& argument : arguments) {
      if (!commandLine.empty()) commandLine += L' ';
      commandLine += L'"' + std::wstring(argument.begin(), argument.end()) + L'"';
    }
    const std::wstring program(arguments[0].begin(), arguments[0].end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
      return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int attempt = 0; attempt < 500; ++attempt) {
      if (done()) return true;
      Sleep(10);
    }
    return done();
  }

 private:
  using UnixFileName = char*(CDECL*)(LPCWSTR);
  UnixFileName unixFileName_ = nullptr;
};

inline bool IsLink(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

enum class LinkMaker { None, Windows, Wine };

// Makes `link` a symbolic link to the folder `target`. Windows needs the privilege or developer
// mode for it; Wine has no such call, so there the link is made on the Unix side, where Wine
// shows it as a Windows link.
inline LinkMaker MakeFolderLink(const std::u16string& target, const std::u16string& link) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (CreateSymbolicLinkW(Wide(link), Wide(WithoutLongPathPrefix(target)),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) &&
      IsLink(link)) {
    return LinkMaker::Windows;
  }
  const WineHost wine;
  if (!wine.available()) return LinkMaker::None;
  const std::string unixTarget = wine.unixPathOf(target);
  const std::string unixLink = wine.unixPathOf(link);
  if (unixTarget.empty() || unixLink.empty()) return LinkMaker::None;
  const bool made =
      WineHost::run({"/bin/ln", "-s", unixTarget, unixLink}, [&] { return IsLink(link); });
  return made ? LinkMaker::Wine : LinkMaker::None;
}

// Wine cannot remove a Unix link to a folder through Windows calls: the Unix side does it.
inline void RemoveLinkMadeByWine(const std::u16string& link) {
  const std::string unixLink = WineHost().unixPathOf(link);
  if (!unixLink.empty()) {
    WineHost::run({"/bin/rm", "-f", unixLink}, [&] { return !NativePlatform().exists(link); });
  }
}

// A free drive letter whose root is `folder`, for the lifetime of the object: DefineDosDeviceW
// on Windows; Wine resolves drives through the links in its prefix's dosdevices folder instead.
class MappedDrive {
 public:
  explicit MappedDrive(const std::u16string& folder) {
    const DWORD used = GetLogicalDrives();
    for (char16_t letter = u'T'; letter <= u'Y' && letter_ == 0; ++letter) {
      if (!(used & (1u << (letter - u'A')))) letter_ = letter;
    }
    if (letter_ == 0) return;
    if (wine_.available()) {
      mapWithWine(folder);
    } else if (DefineDosDeviceW(0, Wide(device()), Wide(WithoutLongPathPrefix(folder)))) {
      definedDevice_ = true;
    }
    if (!mapped()) unmap();
  }

  ~MappedDrive() { unmap(); }
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;

  bool mapped() const {
    if (letter_ == 0) return false;
    const DWORD attributes = GetFileAttributesW(Wide(root()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  // The drive's root in the program's path form, such as \\?\T:\ .
  std::u16string root() const { return u"\\\\?\\" + device() + u"\\"; }

 private:
  std::u16string device() const { return std::u16string{letter_, u':'}; }

  void mapWithWine(const std::u16string& folder) {
    std::string dosDevices = wine_.unixPathOf(u"C:\\");  // .../dosdevices/c:/
    const std::size_t end = dosDevices.rfind("c:");
    const std::string unixFolder = wine_.unixPathOf(folder);
    if (end == std::string::npos || unixFolder.empty()) return;
    const std::string link =
        dosDevices.substr(0, end) + static_cast<char>(letter_ - u'A' + 'a') + ":";
    wineLink_ = link;
    WineHost::run({"/bin/ln", "-s", unixFolder, link}, [this] { return mapped(); });
  }

  void unmap() {
    if (!wineLink_.empty())
      WineHost::run({"/bin/rm", "-f", wineLink_}, [this] { return !mapped(); });
    if (definedDevice_) {
      DefineDosDeviceW(DDD_REMOVE_DEFINITION, Wide(device()), nullptr);
    }
    wineLink_.clear();
    definedDevice_ = false;
  }

  WineHost wine_;
  char16_t letter_ = 0;
  std::string wineLink_;
  bool definedDevice_ = false;
};

}  // namespace tessaleaf::testing
