// What only Windows, or Wine standing in for it, can do for a test: map a drive letter to a
// folder and make folder links. For *_windows_test.cpp files only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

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
// Several may be mapped at once, each to a folder of its own.
class MappedDrive {
 public:
  explicit MappedDrive(const std::u16string& folder)
      : folder_(NativePlatform().folderIdentity(folder)) {
    if (!folder_) return;
    const DWORD used = GetLogicalDrives();
    for (char16_t letter = u'T'; letter <= u'Y'; ++letter) {
      // Wine's list of drives can lag behind a link made a moment ago, so a letter whose root
      // already leads somewhere is taken too.
      if ((used & (1u << (letter - u'A'))) || NativePlatform().folderIdentity(rootOf(letter))) {
        continue;
      }
      letter_ = letter;
      if (wine_.available()) {
        mapWithWine(folder);
      } else if (DefineDosDeviceW(0, Wide(device()), Wide(WithoutLongPathPrefix(folder)))) {
        definedDevice_ = true;
      }
      if (mapped()) return;
      unmap();
      letter_ = 0;
    }
  }

  ~MappedDrive() { unmap(); }
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;

  // Whether the drive's root is the folder itself (not merely some folder). Only the file
  // index is compared: Wine makes up a volume serial from the letter of the deepest drive that
  // holds a folder, so mapping a drive to a folder changes the serial the folder reports.
  bool mapped() const {
    if (letter_ == 0) return false;
    const std::optional<FolderIdentity> rootIdentity = NativePlatform().folderIdentity(root());
    return rootIdentity && rootIdentity->file == folder_->file;
  }

  // The drive's root in the program's path form, such as \\?\T:\ .
  std::u16string root() const { return rootOf(letter_); }

 private:
  static std::u16string rootOf(char16_t letter) {
    return u"\\\\?\\" + std::u16string{letter, u':', u'\\'};
  }
  std::u16string device() const { return std::u16string{letter_, u':'}; }

  // When the check fails, the link is removed only if it leads to the folder: `ln` fails when
  // another test took the letter first, and the link there is not this object's.
  void mapWithWine(const std::u16string& folder) {
    std::string dosDevices = wine_.unixPathOf(u"C:\\");  // .../dosdevices/c:/
    const std::size_t end = dosDevices.rfind("c:");
    const std::string unixFolder = wine_.unixPathOf(folder);
    if (end == std::string::npos || unixFolder.empty()) return;
    const std::string link =
        dosDevices.substr(0, end) + static_cast<char>(letter_ - u'A' + 'a') + ":";
    if (WineHost::run({"/bin/ln", "-s", unixFolder, link}, [this] { return mapped(); })) {
      wineLink_ = link;
      // Every path read from now on sees the drive, with the serial it gives its folder.
      WaitForWineDriveList();
      return;
    }
    // Unquoted words: the Wine prefix and its temporary folders here have no blanks in them.
    WineHost::run({"/bin/sh", "-c", "test $(readlink $0) = $1 && rm -f $0", link, unixFolder},
                  [] { return false; });
  }

  void unmap() {
    if (!wineLink_.empty()) {
      WineHost::run({"/bin/rm", "-f", wineLink_},
                    [this] { return !NativePlatform().folderIdentity(root()); });
      WaitForWineDriveList();
    }
    if (definedDevice_) {
      DefineDosDeviceW(DDD_REMOVE_DEFINITION, Wide(device()), nullptr);
    }
    wineLink_.clear();
    definedDevice_ = false;
  }

  // Wine turns host paths back into drive paths (GetFinalPathNameByHandleW, volume serials)
  // through a list of drives that it reads again only once the clock's second has changed.
  // Until then a drive just mapped is missing from it, and a folder made on the inode of one
  // just unmapped is named through that drive, so that a run in the next test would take two
  // nested folders for two apart.
  static void WaitForWineDriveList() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    Sleep(1000 - now.wMilliseconds + 50);
  }

  WineHost wine_;
  std::optional<FolderIdentity> folder_;
  char16_t letter_ = 0;
  std::string wineLink_;
  bool definedDevice_ = false;
};

}  // namespace tessaleaf::testing
