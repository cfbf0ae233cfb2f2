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
using detail::DeniesEveryoneListing;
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
// folder and whose links' access lists deny everyone their listing when `denying` says so;
// counts the links it was asked to follow and whose lists it was asked for.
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
  bool deniesEveryoneListing(const std::u16string& path) override {
    listsRead.push_back(path);
    return denying;
  }
  bool denying = false;
  std::vector<std::u16string> followed;
  std::vector<std::u16string> listsRead;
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

// A profile (C:\Users\me) holds junctions for programs of old, hidden and system, whose
// access list denies everyone their listing ("Junction Points", Volume Shadow Copy Service
// guide): a backup is not to enter them, and through them every listing is refused. App
// execution aliases (IO_REPARSE_TAG_APPEXECLINK, "Reparse Point Tags") cannot be opened. Both
// are the system's own, as the page file is; a link of the user's, even hidden and system, is
// followed, and only a hidden system link has its access list read.
TEST(WindowsListingTest, ProfileJunctionsAndAppAliasesAreTheSystemsOwn) {
  constexpr DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  constexpr DWORD kFolderLink = FILE_ATTRIBUTE_DIRECTORY | kReparse;
  struct Case {
    const wchar_t* name;
    DWORD attributes;
    DWORD tag;
    bool denying;
    EntryNote note;
    bool listRead;
  };
  const Case cases[] = {
      {L"Application Data", kFolderLink | kHiddenSystem, IO_REPARSE_TAG_MOUNT_POINT, true,
       EntryNote::OperatingSystemOwn, true},
      {L"All Users", kFolderLink | kHiddenSystem, IO_REPARSE_TAG_SYMLINK, true,
       EntryNote::OperatingSystemOwn, true},
      {L"my hidden junction", kFolderLink | kHiddenSystem, IO_REPARSE_TAG_MOUNT_POINT, false,
       EntryNote::None, true},
      {L"denied but plain", kFolderLink, IO_REPARSE_TAG_MOUNT_POINT, true, EntryNote::None, false},
      {L"hidden cloud folder", kFolderLink | kHiddenSystem, kCloudTag, true, EntryNote::None,
       false},
      {L"python.exe", FILE_ATTRIBUTE_ARCHIVE | kReparse, IO_REPARSE_TAG_APPEXECLINK, false,
       EntryNote::OperatingSystemOwn, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(c.name))));
    FakeQueries queries;
    queries.denying = c.denying;
    const EntryInfo entry =
        EntryFrom(u"\\\\?\\C:\\Users\\me", FindData(c.name, c.attributes, c.tag), queries);
    EXPECT_EQ(entry.note, c.note);
    EXPECT_EQ(queries.listsRead.size(), c.listRead ? 1u : 0u);
    // What the system keeps is never followed.
    if (c.note == EntryNote::OperatingSystemOwn) {
      EXPECT_TRUE(queries.followed.empty());
    }
  }
}

// The access lists Windows gives the profile's junctions: "Everyone: deny list folder" beside
// the grants; no other denial marks one.
TEST(WindowsListingTest, OnlyAListDeniedToEveryoneMarksACompatibilityJunction) {
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  size = sizeof users;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
  struct Denial {
    const char* label;
    PSID sid;  // nothing denied when null
    DWORD mask;
    bool marks;
  };
  const Denial cases[] = {
      {"everyone, list folder and synchronize", everyone, FILE_LIST_DIRECTORY | SYNCHRONIZE, true},
      {"everyone, list folder", everyone, FILE_LIST_DIRECTORY, true},
      {"everyone, write only", everyone, FILE_WRITE_DATA | FILE_APPEND_DATA, false},
      {"users, list folder", users, FILE_LIST_DIRECTORY, false},
      {"nothing denied", nullptr, 0, false},
  };
  for (const Denial& c : cases) {
    SCOPED_TRACE(c.label);
    alignas(DWORD) BYTE buffer[512];
    auto* list = reinterpret_cast<ACL*>(buffer);
    ASSERT_TRUE(InitializeAcl(list, sizeof buffer, ACL_REVISION));
    if (c.sid != nullptr) {
      ASSERT_TRUE(AddAccessDeniedAce(list, ACL_REVISION, c.mask, c.sid));
    }
    ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, users));
    EXPECT_EQ(DeniesEveryoneListing(list), c.marks);
  }
  EXPECT_FALSE(DeniesEveryoneListing(nullptr));
}

}  // namespace
}  // namespace tessaleaf
