// Behaviour of the Windows platform that only Windows (or Wine) shows: drive roots, read-only
// entries, text-mode files, links made as Windows makes them.
#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "paths/platform.h"
#include "paths/text.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string WithoutLongPathPrefix(const std::u16string& path) {
  return path.rfind(u"\\\\?\\", 0) == 0 ? path.substr(4) : path;
}

std::map<std::u16string, EntryInfo> ListByName(const std::u16string& folder) {
  std::map<std::u16string, EntryInfo> entries;
  const ListingResult result = NativePlatform().listFolder(
      folder, [&](EntryInfo&& entry) { entries[entry.name] = std::move(entry); });
  EXPECT_EQ(result.status, ListingStatus::Complete) << result.reason;
  return entries;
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

bool IsLink(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

enum class LinkMaker { None, Windows, Wine };

// Makes `link` a symbolic link to the folder `target`. Windows needs the privilege or developer
// mode for it; Wine has no such call, so there the link is made on the Unix side, where Wine
// shows it as a Windows link.
LinkMaker MakeFolderLink(const std::u16string& target, const std::u16string& link) {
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
void RemoveLinkMadeByWine(const std::u16string& link) {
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

class WindowsPlatformTest : public ::testing::Test {
 protected:
  Platform& platform = NativePlatform();
  TempFolder temp;
};

// A drive root is the one folder whose path already ends with a backslash, and the one folder
// that lists no "." entry: an empty root finds nothing at all.
TEST_F(WindowsPlatformTest, DriveRootListsAndTakesNewEntries) {
  platform.createFolder(temp.path(u"drive"));
  MappedDrive drive(temp.path(u"drive"));
  if (!drive.mapped()) GTEST_SKIP() << "no free drive letter could be mapped to a folder";
  const std::u16string root = drive.root();

  EXPECT_TRUE(ListByName(root).empty());

  const std::u16string file = JoinPath(root, u"a.txt");
  EXPECT_EQ(file, root + u"a.txt");
  platform.writeFile(file, "content");
  platform.createFolders(JoinPath(root, u"one\\two\\"));

  const auto entries = ListByName(root);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at(u"a.txt").size, 7u);
  EXPECT_NE(entries.at(u"one").attributes & kAttributeDirectory, 0u);
  EXPECT_TRUE(platform.exists(temp.path(u"drive\\one\\two")));
  EXPECT_EQ(ReadTestFile(temp.path(u"drive\\a.txt")), "content");
}

TEST_F(WindowsPlatformTest, TemporaryLogFolderHasOneBackslashBeforeItsName) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(length, 0u);
  const std::u16string systemFolder(reinterpret_cast<const char16_t*>(buffer), length);
  ASSERT_EQ(systemFolder.back(), u'\\') << "GetTempPathW ends its folder with a backslash";

  EXPECT_EQ(platform.temporaryLogFolder(u"TessaleafTests"), systemFolder + u"TessaleafTests");
}

TEST_F(WindowsPlatformTest, LogOutputStoresLineFeedsAsCrLf) {
  auto output = platform.createLogOutput(temp.path(u"log.txt"));
  ASSERT_NE(output, nullptr);
  output->write("first\nsecond\n");
  output->flush();
  EXPECT_EQ(ReadTestFile(temp.path(u"log.txt")), "first\r\nsecond\r\n");

  // Readable by others while the run still writes to it: the log is copied into the store then.
  platform.copySingleFile(temp.path(u"log.txt"), temp.path(u"copy.txt"));
  EXPECT_EQ(ReadTestFile(temp.path(u"copy.txt")), "first\r\nsecond\r\n");
}

// A read-only file or folder in a store must not make the removal of an old history fail.
TEST_F(WindowsPlatformTest, ReadOnlyEntriesAreRemoved) {
  WriteTestFile(temp.path(u"tree\\frozen\\file.txt"), "f");
  WriteTestFile(temp.path(u"single.txt"), "s");
  for (const char16_t* relative : {u"tree\\frozen\\file.txt", u"tree\\frozen", u"single.txt"}) {
    ASSERT_TRUE(SetFileAttributesW(Wide(temp.path(relative)), FILE_ATTRIBUTE_READONLY));
  }

  platform.removeAll(temp.path(u"tree"));
  platform.removeFile(temp.path(u"single.txt"));

  EXPECT_TRUE(ListByName(temp.path()).empty());
}

TEST_F(WindowsPlatformTest, FailureReasonIsTheSystemMessageWithoutLineEnd) {
  try {
    platform.copySingleFile(temp.path(u"missing.txt"), temp.path(u"copy.txt"));
    FAIL() << "copied a missing file";
  } catch (const FileSystemError& error) {
    ASSERT_FALSE(error.reason().empty());
    EXPECT_EQ(error.reason().find_first_of("\r\n"), std::string::npos) << error.reason();
    EXPECT_NE(error.reason().back(), ' ');
  }
}

TEST_F(WindowsPlatformTest, CopyOntoItselfFailsAndKeepsTheFile) {
  WriteTestFile(temp.path(u"file.txt"), "content");
  EXPECT_THROW(platform.copyRecursive(temp.path(u"file.txt"), temp.path(u"file.txt")),
               FileSystemError);
  EXPECT_EQ(ReadTestFile(temp.path(u"file.txt")), "content");
}

TEST_F(WindowsPlatformTest, CopyIntoItsOwnSourceEnds) {
  WriteTestFile(temp.path(u"source\\file.txt"), "f");

  platform.copyRecursive(temp.path(u"source"), temp.path(u"source\\inner"));

  EXPECT_EQ(ReadTestFile(temp.path(u"source\\inner\\file.txt")), "f");
  EXPECT_FALSE(platform.exists(temp.path(u"source\\inner\\inner")));
}

TEST_F(WindowsPlatformTest, CopyOfALinkLoopEnds) {
  WriteTestFile(temp.path(u"source\\sub\\file.txt"), "f");
  const LinkMaker maker = MakeFolderLink(temp.path(u"source"), temp.path(u"source\\sub\\up"));
  if (maker == LinkMaker::None) GTEST_SKIP() << "no folder link can be made here";
  EXPECT_NE(ListByName(temp.path(u"source\\sub")).at(u"up").attributes & kAttributeReparsePoint,
            0u);

  platform.copyRecursive(temp.path(u"source"), temp.path(u"copy"));

  EXPECT_EQ(ReadTestFile(temp.path(u"copy\\sub\\file.txt")), "f");
  EXPECT_FALSE(platform.exists(temp.path(u"copy\\sub\\up")));
  if (maker == LinkMaker::Wine) RemoveLinkMadeByWine(temp.path(u"source\\sub\\up"));
}

TEST_F(WindowsPlatformTest, RemoveAllRemovesALinkNotWhatItLeadsTo) {
  WriteTestFile(temp.path(u"outside\\keep.txt"), "keep");
  WriteTestFile(temp.path(u"tree\\own.txt"), "own");
  const LinkMaker maker = MakeFolderLink(temp.path(u"outside"), temp.path(u"tree\\link"));
  if (maker == LinkMaker::Wine) {
    RemoveLinkMadeByWine(temp.path(u"tree\\link"));
    GTEST_SKIP() << "Wine cannot remove a Unix link to a folder through Windows calls";
  }
  if (maker == LinkMaker::None) GTEST_SKIP() << "no folder link can be made here";
  ASSERT_EQ(MakeFolderLink(temp.path(u"outside"), temp.path(u"top-link")), LinkMaker::Windows);

  platform.removeAll(temp.path(u"tree"));
  platform.removeAll(temp.path(u"top-link"));

  EXPECT_FALSE(platform.exists(temp.path(u"tree")));
  EXPECT_FALSE(platform.exists(temp.path(u"top-link")));
  EXPECT_EQ(ReadTestFile(temp.path(u"outside\\keep.txt")), "keep");
}

TEST(WindowsClockTest, TicksCountFrom1970) {
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t seconds = NativePlatform().clockTicks() / 10'000'000;
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GE(seconds, before - 1);
  EXPECT_LE(seconds, after + 1);
}

}  // namespace
}  // namespace tessaleaf
