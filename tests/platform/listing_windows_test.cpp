// How the Windows listing reads an entry's find data, for entries Wine cannot make: reparse
// points of every kind. The find data is built as the documentation says Windows fills it
// ("WIN32_FIND_DATAW structure": dwReserved0 holds the reparse tag when dwFileAttributes has
// FILE_ATTRIBUTE_REPARSE_POINT; "Reparse Point Tags" for the tags and which are name
// surrogates; "File Attribute Constants" for the recall attributes of cloud files).
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace {

using detail::AttributesSeen;
using detail::EntryFrom;
using detail::FoundFrom;
using detail::ListingQueries;

constexpr DWORD kRecallOnOpen = 0x00040000;        // FILE_ATTRIBUTE_RECALL_ON_OPEN
constexpr DWORD kRecallOnDataAccess = 0x00400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
constexpr DWORD kPinned = 0x00080000;              // FILE_ATTRIBUTE_PINNED
constexpr DWORD kCloudTag = 0x9000001A;            // IO_REPARSE_TAG_CLOUD
constexpr DWORD kCloud7Tag = 0x9000701A;           // IO_REPARSE_TAG_CLOUD_7 (OneDrive)
constexpr DWORD kDedupTag = 0x80000013;            // IO_REPARSE_TAG_DEDUP
constexpr DWORD kWslLinkTag = 0xA000001D;          // IO_REPARSE_TAG_LX_SYMLINK
constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;

// Answers as Windows would for a folder that is no volume's root, whose links all lead to a
// folder; counts the links it was asked to follow.
class FakeQueries : public ListingQueries {
 public:
  bool isVolumeRoot(const std::u16string&) override { return false; }
  std::optional<BY_HANDLE_FILE_INFORMATION> linkTarget(const std::u16string& path,
                                                       DWORD&) override {
    followed.push_back(path);
    BY_HANDLE_FILE_INFORMATION target{};
    target.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    return target;
  }
  std::vector<std::u16string> followed;
};

WIN32_FIND_DATAW FindData(const wchar_t* name, DWORD attributes, DWORD tag) {
  WIN32_FIND_DATAW data{};
  wcscpy(data.cFileName, name);
  data.dwFileAttributes = attributes;
  data.dwReserved0 = tag;
  data.nFileSizeLow = 1234;
  return data;
}

// Only a name surrogate is a link; every other reparse point is the file or folder it stands
// for, and is listed, removed and restored as one. A tag that is left over in dwReserved0
// without the reparse bit means nothing.
TEST(WindowsListingTest, OnlyNameSurrogatesKeepTheReparseBit) {
  struct Case {
    const wchar_t* name;
    DWORD attributes;
    DWORD tag;
    DWORD seen;
    EntryNote note;
    bool followed;
  };
  constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
  const Case cases[] = {
      {L"OneDrive folder", kFolder | kReparse | kPinned, kCloud7Tag, kFolder | kPinned,
       EntryNote::None, false},
      {L"synced folder", kFolder | kReparse, kCloudTag, kFolder, EntryNote::None, false},
      {L"offline.docx", kFile | kReparse | kRecallOnDataAccess, kCloud7Tag,
       kFile | kRecallOnDataAccess, EntryNote::OnlineOnly, false},
      {L"fetched.docx", kFile | kReparse, kCloud7Tag, kFile, EntryNote::None, false},
      {L"opened.docx", kFile | kReparse | kRecallOnOpen, kCloudTag, kFile | kRecallOnOpen,
       EntryNote::OnlineOnly, false},
      {L"deduplicated.vhd", kFile | kReparse, kDedupTag, kFile, EntryNote::None, false},
      {L"junction", kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT, kFolder | kReparse,
       EntryNote::None, true},
      {L"link", kFolder | kReparse, IO_REPARSE_TAG_SYMLINK, kFolder | kReparse, EntryNote::None,
       true},
      {L"wsl link", kFile | kReparse, kWslLinkTag, kFile | kReparse, EntryNote::None, false},
      {L"plain.txt", kFile, kCloudTag, kFile, EntryNote::None, false},
      // A tag that says nothing: taken for a link, never entered.
      {L"unknown", kFolder | kReparse, 0, kFolder | kReparse, EntryNote::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(c.name))));
    const WIN32_FIND_DATAW data = FindData(c.name, c.attributes, c.tag);
    FakeQueries queries;
    const EntryInfo entry = EntryFrom(u"\\\\?\\C:\\Users\\me\\OneDrive", data, queries);
    // A followed link reports its target's attributes, with the reparse bit.
    const DWORD expected = c.followed ? (FILE_ATTRIBUTE_DIRECTORY | kReparse) : c.seen;
    EXPECT_EQ(entry.attributes, expected);
    EXPECT_EQ(entry.note, c.note);
    EXPECT_EQ(queries.followed.size(), c.followed ? 1u : 0u);
    EXPECT_EQ(entry.size, c.followed ? 0u : 1234u);
    // What the removal and the copy list of a folder says the same.
    EXPECT_EQ(FoundFrom(data).attributes, c.seen);
    EXPECT_EQ(AttributesSeen(c.attributes, c.tag), c.seen);
  }
}

}  // namespace
}  // namespace tessaleaf
