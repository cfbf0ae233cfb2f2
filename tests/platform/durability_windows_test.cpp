// How many flushes of the device's own cache putting a run's files on disk costs. Wine cannot
// show the cost (its flushes are the host's fsync), so the flushes are counted through calls
// that answer as Microsoft Learn documents them: "FlushFileBuffers function" (the file, then
// the device's cache) and "NtFlushBuffersFileEx function (ntifs.h)" (FLUSH_FLAGS_NO_SYNC: the
// file without the device's cache; NTFS, FAT and exFAT offer it, ReFS and shares answer
// STATUS_INVALID_PARAMETER).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/windows_internal.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using detail::FlushCalls;
using detail::FlushFilesAndFolder;
using testing::TempFolder;
using testing::WriteTestFile;

// Counts each kind of flush; the file system answers a flush without the device's cache with
// `withoutAnswer`, and a folder's flush with `folderAnswer`.
struct CountedFlushes {
  int withoutDeviceCache = 0;
  int whole = 0;           // each one flushes the device's cache
  int wholeOfFolders = 0;  // among them
  DWORD withoutAnswer = 0;
  DWORD folderAnswer = 0;

  FlushCalls calls(bool offered) {
    FlushCalls made;
    if (offered) {
      made.withoutDeviceCache = [this](HANDLE) {
        ++withoutDeviceCache;
        return withoutAnswer;
      };
    }
    made.whole = [this](HANDLE handle) {
      ++whole;
      BY_HANDLE_FILE_INFORMATION information;
      const bool folder = GetFileInformationByHandle(handle, &information) &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!folder) return DWORD{0};
      ++wholeOfFolders;
      return folderAnswer;
    };
    return made;
  }
};

// Three files written by a run, then the sync of their folder: one flush of the device's cache
// where the system flushes files without it; a flush per file where it does not (Windows 7),
// where the file system turns that down (ReFS), and never none where the folder's flush is
// refused (a share answering "Incorrect function.").
TEST(WindowsDurabilityTest, FilesAreWrittenOutWithOneFlushOfTheDevicesCache) {
  TempFolder temp;
  std::vector<std::u16string> files;
  for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt"}) {
    files.push_back(temp.path(name));
    WriteTestFile(files.back(), "bytes");
  }
  SetFileAttributesW(reinterpret_cast<const wchar_t*>(files[1].c_str()), FILE_ATTRIBUTE_READONLY);
  struct Case {
    const char* what;
    bool offered;
    DWORD withoutAnswer;
    DWORD folderAnswer;
    int withoutDeviceCache;
    int whole;
    int wholeOfFolders;
  };
  const Case cases[] = {
      {"NTFS, Windows 8 and later", true, 0, 0, 3, 1, 1},
      {"no NtFlushBuffersFileEx", false, 0, 0, 0, 4, 1},
      {"ReFS, which keeps no such flag", true, ERROR_INVALID_PARAMETER, 0, 3, 4, 1},
      {"a folder whose flush is refused", true, 0, ERROR_INVALID_FUNCTION, 3, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountedFlushes counted;
    counted.withoutAnswer = c.withoutAnswer;
    counted.folderAnswer = c.folderAnswer;
    EXPECT_EQ(FlushFilesAndFolder(files, temp.path(), counted.calls(c.offered)), c.folderAnswer);
    EXPECT_EQ(counted.withoutDeviceCache, c.withoutDeviceCache);
    EXPECT_EQ(counted.whole, c.whole);
    EXPECT_EQ(counted.wholeOfFolders, c.wholeOfFolders);
  }
  // The read-only file was flushed and keeps its attribute.
  EXPECT_NE(GetFileAttributesW(reinterpret_cast<const wchar_t*>(files[1].c_str())) &
                FILE_ATTRIBUTE_READONLY,
            0u);
  SetFileAttributesW(reinterpret_cast<const wchar_t*>(files[1].c_str()), FILE_ATTRIBUTE_NORMAL);
  // The system's own calls take a file the way the counted ones do.
  EXPECT_EQ(FlushFilesAndFolder(files, temp.path(), detail::SystemFlushCalls()), 0u);
}

}  // namespace
}  // namespace tessaleaf
