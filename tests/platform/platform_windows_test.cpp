// Behaviour of the Windows platform that only Windows (or Wine) shows: drive roots, read-only
// entries, text-mode files, links made as Windows makes them.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/content_hash.h"
#include "platform/platform.h"
#include "platform/tree_copy.h"
#include "platform/windows_internal.h"
#include "support/temp_folder.h"
#include "support/windows_host.h"

namespace tessaleaf {
namespace {

using testing::LinkMaker;
using testing::MakeFolderLink;
using testing::MappedDrive;
using testing::ReadTestFile;
using testing::RemoveLinkMadeByWine;
using testing::TempFolder;
using testing::Wide;
using testing::WriteTestFile;

std::map<std::u16string, EntryInfo> ListByName(const std::u16string& folder) {
  std::map<std::u16string, EntryInfo> entries;
  const ListingResult result = NativePlatform().listFolder(
      folder, [&](EntryInfo&& entry) { entries[entry.name] = std::move(entry); });
  EXPECT_EQ(result.status, ListingStatus::Complete) << result.reason;
  return entries;
}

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

// The logs' folder lies in a temporary folder that may be open to every user (C:\Windows\Temp
// for a service on a system without GetTempPath2W): a link someone put where it goes, leading
// elsewhere, is refused, as a folder of another account is (that one on paper: Wine makes
// every file its user's). The temporary folder is taken from TMP, as for every user.
TEST_F(WindowsPlatformTest, ALinkWhereTheLogsFolderGoesIsRefused) {
  wchar_t saved[MAX_PATH + 1] = {};
  const DWORD savedLength = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
  const std::u16string tmp = testing::WithoutLongPathPrefix(temp.path(u"tmp"));
  platform.createFolders(tmp);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", Wide(tmp)));

  EXPECT_EQ(platform.temporaryLogFolder(u"Logs"), tmp + u"\\Logs");  // made, and its own
  platform.createFolders(temp.path(u"elsewhere"));
  const LinkMaker maker = MakeFolderLink(temp.path(u"elsewhere"), temp.path(u"tmp\\Linked"));
  std::string refusal = "none";
  if (maker != LinkMaker::None) {
    try {
      platform.temporaryLogFolder(u"Linked");
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.operation(), "temporary_folder");
      refusal = error.what();
    }
    if (maker == LinkMaker::Wine) RemoveLinkMadeByWine(temp.path(u"tmp\\Linked"));
  }
  SetEnvironmentVariableW(L"TMP", savedLength > 0 && savedLength <= MAX_PATH ? saved : nullptr);
  if (maker == LinkMaker::None) GTEST_SKIP() << "no folder link can be made here";
  EXPECT_NE(refusal.find("is a reparse point"), std::string::npos) << refusal;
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

// A mirror file copied from a read-only source is read-only itself; the next change of the
// source must still replace it, and the mirror takes the source's attributes again.
TEST_F(WindowsPlatformTest, CopyReplacesAFileWhateverItsAttributesAndGivesItTheSources) {
  struct Case {
    DWORD target;
    DWORD source;
  };
  const Case cases[] = {
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
  };
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "target " << c.target << ", source " << c.source);
    const std::u16string source = temp.path(u"source.txt");
    const std::u16string target = temp.path(u"mirror.txt");
    for (const std::u16string& path : {source, target}) {
      SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_NORMAL);
    }
    WriteTestFile(source, "new version");
    WriteTestFile(target, "old");
    ASSERT_TRUE(SetFileAttributesW(Wide(target), c.target));
    ASSERT_TRUE(SetFileAttributesW(Wide(source), c.source));

    EXPECT_NO_THROW(CopyTree(source, target));

    EXPECT_EQ(ReadTestFile(target), "new version");
    EXPECT_EQ(GetFileAttributesW(Wide(target)) & kKept, c.source & kKept);
    platform.removeAll(target);  // whatever the attributes
    EXPECT_FALSE(platform.exists(target));
  }
}

// What Windows keeps for itself at a volume's root is marked, and only there and only when it
// carries the system attribute: the same names elsewhere, or unmarked, are the user's.
TEST_F(WindowsPlatformTest, TheSystemsOwnEntriesAreMarkedOnlyAtAVolumesRoot) {
  constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN;
  WriteTestFile(temp.path(u"drive\\pagefile.sys"), "p");
  WriteTestFile(temp.path(u"drive\\DumpStack.log.tmp"), "d");
  WriteTestFile(temp.path(u"drive\\hiberfil.sys"), "h");  // not marked system
  WriteTestFile(temp.path(u"drive\\$RECYCLE.BIN\\desktop.ini"), "r");
  WriteTestFile(temp.path(u"drive\\inner\\pagefile.sys"), "i");
  WriteTestFile(temp.path(u"drive\\notes.txt"), "n");
  for (const char16_t* relative :
       {u"drive\\pagefile.sys", u"drive\\DumpStack.log.tmp", u"drive\\$RECYCLE.BIN",
        u"drive\\inner\\pagefile.sys", u"drive\\notes.txt"}) {
    ASSERT_TRUE(SetFileAttributesW(Wide(temp.path(relative)), kSystem));
  }
  MappedDrive drive(temp.path(u"drive"));
  if (!drive.mapped()) GTEST_SKIP() << "no free drive letter could be mapped to a folder";

  const auto atRoot = ListByName(drive.root());
  for (const auto& [name, entry] : atRoot) {
    SCOPED_TRACE(ToUtf8(name));
    const bool own =
        name == u"pagefile.sys" || name == u"DumpStack.log.tmp" || name == u"$RECYCLE.BIN";
    EXPECT_EQ(entry.note == EntryNote::OperatingSystemOwn, own);
  }
  EXPECT_EQ(atRoot.size(), 6u);
  EXPECT_EQ(ListByName(JoinPath(drive.root(), u"inner")).at(u"pagefile.sys").note,
            EntryNote::None);
  // The same folder reached as a folder, not as a volume's root.
  EXPECT_EQ(ListByName(temp.path(u"drive")).at(u"pagefile.sys").note, EntryNote::None);
  for (const char16_t* relative :
       {u"drive\\pagefile.sys", u"drive\\DumpStack.log.tmp", u"drive\\$RECYCLE.BIN",
        u"drive\\inner\\pagefile.sys", u"drive\\notes.txt"}) {
    SetFileAttributesW(Wide(temp.path(relative)), FILE_ATTRIBUTE_NORMAL);
  }
}

// A new mirror folder is a plain folder with the source folder's attributes, never a link to
// where the source folder leads.
TEST_F(WindowsPlatformTest, CopyMakesPlainFoldersWithTheSourceFoldersAttributes) {
  WriteTestFile(temp.path(u"source\\hidden\\h.txt"), "h");
  ASSERT_TRUE(SetFileAttributesW(Wide(temp.path(u"source\\hidden")), FILE_ATTRIBUTE_HIDDEN));
  WriteTestFile(temp.path(u"outside\\live.txt"), "live");
  const LinkMaker maker = MakeFolderLink(temp.path(u"outside"), temp.path(u"source\\link"));

  CopyTree(temp.path(u"source"), temp.path(u"copy"));

  const DWORD hidden = GetFileAttributesW(Wide(temp.path(u"copy\\hidden")));
  EXPECT_EQ(hidden & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(ReadTestFile(temp.path(u"copy\\hidden\\h.txt")), "h");
  if (maker != LinkMaker::None) {
    const DWORD link = GetFileAttributesW(Wide(temp.path(u"copy\\link")));
    EXPECT_EQ(link & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // The data was copied: the mirror's file is not the live one.
    platform.writeFile(temp.path(u"outside\\live.txt"), "changed");
    EXPECT_EQ(ReadTestFile(temp.path(u"copy\\link\\live.txt")), "live");
  }
  if (maker == LinkMaker::Wine) RemoveLinkMadeByWine(temp.path(u"source\\link"));
  SetFileAttributesW(Wide(temp.path(u"source\\hidden")), FILE_ATTRIBUTE_NORMAL);
}

// A folder of a new tree is made like its source folder, as a plain folder: where the source
// folder is a junction or a folder link, a copy that became one too would point at the live
// data, whose files would then never be backed up.
TEST_F(WindowsPlatformTest, FolderMadeLikeAnotherIsPlainAndTakesItsAttributes) {
  WriteTestFile(temp.path(u"outside\\live.txt"), "live");
  ASSERT_TRUE(SetFileAttributesW(Wide(temp.path(u"outside")),
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  platform.createFolder(temp.path(u"mirror"));
  const LinkMaker maker = MakeFolderLink(temp.path(u"outside"), temp.path(u"link"));

  platform.createFolderLike(temp.path(u"mirror\\plain"), temp.path(u"outside"));
  const DWORD plain = GetFileAttributesW(Wide(temp.path(u"mirror\\plain")));
  EXPECT_EQ(plain & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                     FILE_ATTRIBUTE_REPARSE_POINT),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_DIRECTORY));
  if (maker != LinkMaker::None) {
    platform.createFolderLike(temp.path(u"mirror\\linked"), temp.path(u"link"));
    const DWORD linked = GetFileAttributesW(Wide(temp.path(u"mirror\\linked")));
    EXPECT_EQ(linked & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(platform.exists(temp.path(u"mirror\\linked\\live.txt")));
  }
  // A folder already there is kept as it is.
  platform.createFolderLike(temp.path(u"mirror\\plain"), temp.path(u"mirror"));
  EXPECT_NE(GetFileAttributesW(Wide(temp.path(u"mirror\\plain"))) & FILE_ATTRIBUTE_HIDDEN, 0u);

  if (maker == LinkMaker::Wine) RemoveLinkMadeByWine(temp.path(u"link"));
  for (const char16_t* relative : {u"outside", u"mirror\\plain"}) {
    SetFileAttributesW(Wide(temp.path(relative)), FILE_ATTRIBUTE_NORMAL);
  }
}

// A file held for a moment by another program (an antivirus scanning a file just written) is
// tried again after short pauses; a file held for good, or one that fails otherwise, fails.
// What a copy through the program tells about each file.
class ToldCopies : public CopySink {
 public:
  void copiedFile(const std::u16string& target, std::uint64_t size,
                  const ContentHash& hash) override {
    (void)size;
    (void)hash;
    files.push_back(target);
  }
  void copiedShort(const std::u16string& target, CopyShortfall shortfall,
                   const std::string& detail) override {
    shorts.push_back({target, shortfall, detail});
  }
  struct Short {
    std::u16string target;
    CopyShortfall shortfall;
    std::string detail;
  };
  std::vector<std::u16string> files;
  std::vector<Short> shorts;
};

// Writes `bytes` to the named stream `stream` of the file at `path`; false where the file
// system holds no named streams.
bool WriteStream(const std::u16string& path, const std::u16string& stream,
                 const std::string& bytes) {
  const std::u16string full = path + u":" + stream;
  HANDLE handle = CreateFileW(Wide(full), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool done = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                              nullptr) && written == bytes.size();
  CloseHandle(handle);
  return done;
}

// The streams of the file at `path` as FindFirstStreamW lists them (`::$DATA` first).
std::vector<std::u16string> StreamsOf(const std::u16string& path) {
  std::vector<std::u16string> names;
  WIN32_FIND_STREAM_DATA found;
  const HANDLE find = FindFirstStreamW(Wide(path), FindStreamInfoStandard, &found, 0);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(reinterpret_cast<const char16_t*>(found.cStreamName));
  } while (FindNextStreamW(find, &found));
  FindClose(find);
  return names;
}

// The access list of the entry at `path`, as bytes, and whether it is protected.
struct AccessList {
  bool isProtected = false;
  std::vector<std::vector<BYTE>> entries;
  bool operator==(const AccessList&) const = default;
};
AccessList AccessListOf(const std::u16string& path) {
  AccessList result;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::u16string name = path;
  EXPECT_EQ(GetNamedSecurityInfoW(reinterpret_cast<wchar_t*>(name.data()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                                  &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  if (descriptor == nullptr) return result;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  result.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(list, i, &entry)) break;
    const auto* bytes = static_cast<const BYTE*>(entry);
    result.entries.emplace_back(bytes, bytes + static_cast<const ACE_HEADER*>(entry)->AceSize);
  }
  LocalFree(descriptor);
  return result;
}

// Whether the volume that holds `folder` has all of `flags` (FILE_PERSISTENT_ACLS, ...).
bool VolumeHas(const std::u16string& folder, DWORD flags) {
  HANDLE handle = CreateFileW(Wide(folder), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD found = 0;
  const bool read = handle != INVALID_HANDLE_VALUE &&
                    GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &found,
                                                  nullptr, 0);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return read && (found & flags) == flags;
}

// A new copy takes its source's attributes too, whether the program reads its bytes (a copy
// told to a sink) or the system copies them.
TEST_F(WindowsPlatformTest, ANewCopyTakesItsSourcesAttributes) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const std::u16string source = temp.path(u"source.txt");
  const std::u16string target = temp.path(u"copy.txt");
  WriteTestFile(source, "data");
  for (const DWORD attributes :
       {DWORD{FILE_ATTRIBUTE_ARCHIVE}, DWORD{FILE_ATTRIBUTE_READONLY},
        DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}}) {
    for (const bool told : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "source " << attributes << (told ? ", told" : ""));
      ASSERT_TRUE(SetFileAttributesW(Wide(source), attributes));
      ToldCopies sink;
      if (told) {
        platform.copySingleFile(source, target, CopyWrite::WholeOnly, &sink);
      } else {
        CopyTree(source, target);
      }
      EXPECT_EQ(ReadTestFile(target), "data");
      EXPECT_EQ(GetFileAttributesW(Wide(target)) & kKept, attributes & kKept);
      platform.removeAll(target);
    }
  }
  SetFileAttributesW(Wide(source), FILE_ATTRIBUTE_NORMAL);
}

// A file's named streams (a downloaded file's zone mark, a program's own notes) are part of
// what it holds: a copy through the program used to leave them behind without a word.
TEST_F(WindowsPlatformTest, ACopyThroughTheProgramKeepsTheNamedStreams) {
  const std::u16string source = temp.path(u"source.txt");
  WriteTestFile(source, "main data");
  if (!WriteStream(source, u"Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n") ||
      !WriteStream(source, u"notes", "kept beside") || StreamsOf(source).size() != 3) {
    // Wine makes `name:stream` a file of its own beside `name` and lists no streams.
    GTEST_SKIP() << "this file system holds no named streams";
  }
  for (const CopyWrite write : {CopyWrite::InPlaceWhenNew, CopyWrite::WholeOnly}) {
    const std::u16string target = temp.path(u"copy.txt");
    platform.removeAll(target);
    ToldCopies told;
    platform.copySingleFile(source, target, write, &told);
    EXPECT_EQ(ReadTestFile(target), "main data");
    EXPECT_EQ(ReadTestFile(target + u":notes"), "kept beside");
    EXPECT_EQ(ReadTestFile(target + u":Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_TRUE(told.shorts.empty());
    EXPECT_EQ(told.files, std::vector<std::u16string>{target});
  }
}

// A store folder made private holds the account's, SYSTEM's and Administrators' entries,
// passed on to all below, and nothing else; a second call finds it so. A volume that keeps no
// access lists (FAT, exFAT; Wine's folders) is left as it is.
TEST_F(WindowsPlatformTest, AFolderMadePrivateHoldsThreeInheritedEntriesAndKeepsThem) {
  const std::u16string folder = temp.path(u"history");
  platform.createFolder(folder);
  WriteTestFile(JoinPath(folder, u"before.txt"), "before");
  const AccessList before = AccessListOf(folder);

  EXPECT_EQ(platform.keepPrivate(folder), std::nullopt);

  const AccessList after = AccessListOf(folder);
  if (!VolumeHas(folder, FILE_PERSISTENT_ACLS)) {
    EXPECT_EQ(after, before);
  } else if (!after.isProtected && testing::WineHost().available()) {
    // Wine makes a list up from the Unix permission bits, and maps a list set back to them.
    GTEST_SKIP() << "the volume claims to keep access lists but keeps none as set (Wine)";
  } else {
    EXPECT_TRUE(after.isProtected);
    ASSERT_EQ(after.entries.size(), 3u);
    for (const std::vector<BYTE>& entry : after.entries) {
      const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry.data());
      EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
      EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    }
    // What was there before and what comes later take the three entries from the folder.
    for (const char16_t* name : {u"before.txt", u"later.txt"}) {
      WriteTestFile(JoinPath(folder, name), "text");
      EXPECT_EQ(AccessListOf(JoinPath(folder, name)).entries.size(), 3u);
    }
  }
  EXPECT_EQ(platform.keepPrivate(folder), std::nullopt);
  EXPECT_EQ(AccessListOf(folder), after);
  // What the program writes there is still the program's own to read and remove.
  WriteTestFile(JoinPath(folder, u"a.txt"), "a");
  EXPECT_EQ(ReadTestFile(JoinPath(folder, u"a.txt")), "a");
  platform.removeAll(folder);
  EXPECT_FALSE(platform.exists(folder));
}

TEST(WindowsInUseRetryTest, OnlyAHoldThatMayClearIsTriedAgainAndOnlyAFewTimes) {
  struct Case {
    const char* what;
    std::vector<DWORD> answers;  // of the attempts in turn; the last one repeats
    DWORD result;
    std::vector<DWORD> pauses;
  };
  const Case cases[] = {
      {"clears after two tries", {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, 0}, 0, {50, 150}},
      {"held for good", {ERROR_ACCESS_DENIED}, ERROR_ACCESS_DENIED, {50, 150, 300}},
      {"another failure", {ERROR_FILE_NOT_FOUND}, ERROR_FILE_NOT_FOUND, {}},
      {"held, then another failure", {ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}, ERROR_DISK_FULL,
       {50}},
      {"succeeds at once", {0}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t attempts = 0;
    std::vector<DWORD> pauses;
    const DWORD result = detail::RetryWhileInUse(
        [&] { return c.answers[std::min(attempts++, c.answers.size() - 1)]; },
        [&](DWORD milliseconds) { pauses.push_back(milliseconds); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(attempts, c.pauses.size() + 1);
  }
}

// The real thing: a source opened without sharing by someone else for a moment is copied once
// it is let go, where it used to be a COPY ERROR.
TEST_F(WindowsPlatformTest, ASourceHeldForAMomentIsCopiedOnceLetGo) {
  WriteTestFile(temp.path(u"held.txt"), "content");
  HANDLE holder = CreateFileW(Wide(temp.path(u"held.txt")), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const HANDLE second = CreateFileW(Wide(temp.path(u"held.txt")), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (second != INVALID_HANDLE_VALUE) {
    CloseHandle(second);
    CloseHandle(holder);
    GTEST_SKIP() << "this system does not keep a file's sharing mode";
  }
  std::thread release([holder] {
    Sleep(120);
    CloseHandle(holder);
  });
  platform.copySingleFile(temp.path(u"held.txt"), temp.path(u"copy.txt"));
  release.join();
  EXPECT_EQ(ReadTestFile(temp.path(u"copy.txt")), "content");
  EXPECT_EQ(ListByName(temp.path()).size(), 2u);  // no temporary file left beside
}

// A file another program holds open for writing (a log being written, a database) is copied
// as a reader opens it, shared with its writer: it used to be "Sharing violation." on every
// run. Nothing is written while it is copied, so the copy is good.
TEST_F(WindowsPlatformTest, AFileHeldOpenForWritingIsCopied) {
  WriteTestFile(temp.path(u"app.log"), "first lines\n");
  const HANDLE writer = CreateFileW(Wide(temp.path(u"app.log")), GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  struct Heard : CopySink {
    std::vector<ContentHash> hashes;
    void copiedFile(const std::u16string&, std::uint64_t, const ContentHash& hash) override {
      hashes.push_back(hash);
    }
  } heard;
  std::string failure;
  try {
    platform.copySingleFile(temp.path(u"app.log"), temp.path(u"copy.log"),
                            CopyWrite::InPlaceWhenNew, &heard);
  } catch (const FileSystemError& error) {
    failure = error.what();
  }
  CloseHandle(writer);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(ReadTestFile(temp.path(u"copy.log")), "first lines\n");
  EXPECT_EQ(heard.hashes, std::vector<ContentHash>{HashOf("first lines\n")});
}

// A document held open by another program without delete sharing cannot be moved: the move
// says so, changes nothing, and the caller copies instead. So does a folder holding it.
TEST_F(WindowsPlatformTest, AMoveOfAFileHeldOpenWithoutDeleteSharingSaysSo) {
  WriteTestFile(temp.path(u"mirror\\docs\\held.docx"), "content");
  platform.createFolder(temp.path(u"history"));
  HANDLE holder = CreateFileW(Wide(temp.path(u"mirror\\docs\\held.docx")), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  EXPECT_EQ(platform.moveEntry(temp.path(u"mirror\\docs\\held.docx"),
                               temp.path(u"history\\held.docx")),
            MoveOutcome::HeldOpen);
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\docs\\held.docx")), "content");
  EXPECT_FALSE(platform.exists(temp.path(u"history\\held.docx")));

  const MoveOutcome folder =
      platform.moveEntry(temp.path(u"mirror\\docs"), temp.path(u"history\\docs"));
  CloseHandle(holder);
  // Windows refuses the folder too; Wine moves it (its file stays open under the new path).
  if (folder == MoveOutcome::HeldOpen) {
    EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\docs\\held.docx")), "content");
    EXPECT_FALSE(platform.exists(temp.path(u"history\\docs")));
  } else {
    EXPECT_EQ(folder, MoveOutcome::Moved);
    EXPECT_EQ(ReadTestFile(temp.path(u"history\\docs\\held.docx")), "content");
  }
}

// The contents of a read-only mirror folder are removed too.
TEST_F(WindowsPlatformTest, ReadOnlyFoldersAreEmptiedAndRemoved) {
  WriteTestFile(temp.path(u"tree\\frozen\\inner\\file.txt"), "f");
  for (const char16_t* relative : {u"tree\\frozen\\inner", u"tree\\frozen", u"tree"}) {
    ASSERT_TRUE(SetFileAttributesW(Wide(temp.path(relative)), FILE_ATTRIBUTE_READONLY));
  }
  platform.removeAll(temp.path(u"tree"));
  EXPECT_FALSE(platform.exists(temp.path(u"tree")));
}

// Every copy is flushed under a temporary name before it takes its target's name; a read-only
// copy (the attribute comes with it) must still be flushed and leave nothing behind.
TEST_F(WindowsPlatformTest, ReadOnlyFilesAreCopiedOverOldCopiesWithNothingLeftBeside) {
  WriteTestFile(temp.path(u"source\\frozen.txt"), "new");
  ASSERT_TRUE(SetFileAttributesW(Wide(temp.path(u"source\\frozen.txt")), FILE_ATTRIBUTE_READONLY));
  WriteTestFile(temp.path(u"target\\frozen.txt"), "old and longer");

  CopyTree(temp.path(u"source"), temp.path(u"target"));
  platform.copySingleFile(temp.path(u"source\\frozen.txt"), temp.path(u"single.txt"));

  EXPECT_EQ(ReadTestFile(temp.path(u"target\\frozen.txt")), "new");
  EXPECT_EQ(ReadTestFile(temp.path(u"single.txt")), "new");
  const auto target = ListByName(temp.path(u"target"));
  ASSERT_EQ(target.size(), 1u);
  EXPECT_NE(target.begin()->second.attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(ListByName(temp.path()).size(), 3u);  // source, target, single.txt
  for (const char16_t* relative : {u"source\\frozen.txt", u"target\\frozen.txt", u"single.txt"}) {
    SetFileAttributesW(Wide(temp.path(relative)), FILE_ATTRIBUTE_NORMAL);
  }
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
  EXPECT_THROW(CopyTree(temp.path(u"file.txt"), temp.path(u"file.txt")),
               FileSystemError);
  EXPECT_EQ(ReadTestFile(temp.path(u"file.txt")), "content");
}

TEST_F(WindowsPlatformTest, CopyIntoItsOwnSourceEnds) {
  WriteTestFile(temp.path(u"source\\file.txt"), "f");

  CopyTree(temp.path(u"source"), temp.path(u"source\\inner"));

  EXPECT_EQ(ReadTestFile(temp.path(u"source\\inner\\file.txt")), "f");
  EXPECT_FALSE(platform.exists(temp.path(u"source\\inner\\inner")));
}

// A link to an unplugged drive or a folder since removed: a backup must tell it from a file.
TEST_F(WindowsPlatformTest, ALinkWhoseTargetIsGoneIsMarked) {
  platform.createFolder(temp.path(u"target"));
  const LinkMaker maker = MakeFolderLink(temp.path(u"target"), temp.path(u"gone"));
  if (maker == LinkMaker::None) GTEST_SKIP() << "no folder link can be made here";
  platform.removeAll(temp.path(u"target"));

  const auto entries = ListByName(temp.path());
  if (maker == LinkMaker::Wine) {
    RemoveLinkMadeByWine(temp.path(u"gone"));
    // Wine does not list a Unix link that leads nowhere: there is no such entry to back up.
    if (!entries.contains(u"gone")) GTEST_SKIP() << "Wine hides links that lead nowhere";
  }
  ASSERT_TRUE(entries.contains(u"gone"));
  EXPECT_EQ(entries.at(u"gone").note, EntryNote::LinkTargetMissing);
}

TEST_F(WindowsPlatformTest, CopyOfALinkLoopEnds) {
  WriteTestFile(temp.path(u"source\\sub\\file.txt"), "f");
  const LinkMaker maker = MakeFolderLink(temp.path(u"source"), temp.path(u"source\\sub\\up"));
  if (maker == LinkMaker::None) GTEST_SKIP() << "no folder link can be made here";
  EXPECT_NE(ListByName(temp.path(u"source\\sub")).at(u"up").attributes & kAttributeReparsePoint,
            0u);

  CopyTree(temp.path(u"source"), temp.path(u"copy"));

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

// The console of Windows keeps Windows-1252, best fit included; paths keep their
// extended-length form.
TEST(WindowsConsoleTextTest, IsWindows1252AndPathsKeepTheirForm) {
  EXPECT_EQ(ToConsoleText(u"caf\u00E9 \u65E5 \u03A9mega"), "caf\xE9 ? Omega");
  EXPECT_EQ(ToConsolePath(u"\\\\?\\C:\\data\\r\u00E9sum\u00E9"), "\\\\?\\C:\\data\\r\xE9sum\xE9");
  EXPECT_EQ(ToConsolePath(u"\\\\?\\C:\\a\nb"), "\\\\?\\C:\\a?b");
}

// What the user typed, made whole as Windows reads it, before the extended-length prefix
// switches that reading off.
TEST(WindowsFullPathTest, RelativeSlashedAndDottedPathsBecomeWhole) {
  wchar_t current[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(length, 0u);
  std::u16string folder(current, current + length);
  if (folder.back() != u'\\') folder.push_back(u'\\');
  struct Case {
    std::u16string typed;
    std::u16string whole;
  };
  const std::vector<Case> cases = {
      {u"src", folder + u"src"},
      {u".\\src", folder + u"src"},
      {u"Z:/data/src", u"Z:\\data\\src"},
      {u"Z:\\data\\src\\..\\src", u"Z:\\data\\src"},
      {u"Z:\\data\\.\\src", u"Z:\\data\\src"},
      // What already worked stays as it was.
      {u"Z:\\data\\src", u"Z:\\data\\src"},
      {u"Z:\\data\\", u"Z:\\data\\"},
      {u"Z:\\", u"Z:\\"},
      {u"\\\\srv\\share\\dir", u"\\\\srv\\share\\dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.typed));
    EXPECT_EQ(NativePlatform().fullPath(c.typed), c.whole);
  }
}

TEST(WindowsCommandLineTest, OnlyValidUtf16IsTextAndTheProgramIsTessaleafExe) {
  EXPECT_TRUE(IsNativeText(u"caf\u00E9\xD83D\xDE00"));
  EXPECT_FALSE(IsNativeText(u"a\xD800"));
  EXPECT_FALSE(IsNativeText(u"\xDC80"));
  EXPECT_EQ(ProgramFileName(), "tessaleaf.exe");
}

TEST(WindowsClockTest, TicksCountFrom1970) {
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t seconds = NativePlatform().clockTicks().ticks / kTicksPerSecond;
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GE(seconds, before - 1);
  EXPECT_LE(seconds, after + 1);
}

}  // namespace
}  // namespace tessaleaf
