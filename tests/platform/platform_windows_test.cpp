// Behaviour of the Windows platform that only Windows (or Wine) shows: drive roots, read-only
// entries, text-mode files, links made as Windows makes them.
#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/platform.h"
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

// Every copy is flushed under a temporary name before it takes its target's name; a read-only
// copy (the attribute comes with it) must still be flushed and leave nothing behind.
TEST_F(WindowsPlatformTest, ReadOnlyFilesAreCopiedOverOldCopiesWithNothingLeftBeside) {
  WriteTestFile(temp.path(u"source\\frozen.txt"), "new");
  ASSERT_TRUE(SetFileAttributesW(Wide(temp.path(u"source\\frozen.txt")), FILE_ATTRIBUTE_READONLY));
  WriteTestFile(temp.path(u"target\\frozen.txt"), "old and longer");

  platform.copyRecursive(temp.path(u"source"), temp.path(u"target"));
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
