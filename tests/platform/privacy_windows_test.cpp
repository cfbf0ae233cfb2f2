// How a store folder is made private when a run is cut off while the list is passed down. Wine
// keeps no access lists, so the file system is a fake that answers as Microsoft Learn documents
// the calls: "SetNamedSecurityInfoW" and "Automatic Propagation of Inheritable ACEs" (the
// folder's list is set first, then its inheritable entries are copied, marked inherited, to
// every entry below, one by one: a process killed meanwhile leaves the rest as it was);
// "SetFileSecurityW" (the folder's own list only).
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/windows_internal.h"

namespace tessaleaf {
namespace {

using detail::AccessListCalls;
using detail::AccessListState;
using detail::KeepFolderPrivate;
using detail::PrivateLists;

std::vector<BYTE> Sid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = SECURITY_MAX_SID_SIZE;
  EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
  sid.resize(size);
  return sid;
}

// A list of entries allowing `access` to each of `sids`, with `flags` on each; `extra` adds one
// entry for SYSTEM to synchronize, inherited by nothing.
std::vector<BYTE> List(const std::vector<std::vector<BYTE>>& sids, BYTE flags, bool extra = false) {
  std::vector<BYTE> bytes(512, 0);
  auto* list = reinterpret_cast<ACL*>(bytes.data());
  EXPECT_TRUE(InitializeAcl(list, static_cast<DWORD>(bytes.size()), ACL_REVISION));
  for (const std::vector<BYTE>& sid : sids) {
    EXPECT_TRUE(AddAccessAllowedAceEx(list, ACL_REVISION, flags, FILE_ALL_ACCESS,
                                      const_cast<BYTE*>(sid.data())));
  }
  if (extra) {
    std::vector<BYTE> system = Sid(WinLocalSystemSid);
    EXPECT_TRUE(AddAccessAllowedAceEx(list, ACL_REVISION, 0, SYNCHRONIZE, system.data()));
  }
  return bytes;
}

const ACL* AsList(const std::vector<BYTE>& bytes) {
  return reinterpret_cast<const ACL*>(bytes.data());
}

struct Killed {};

// A folder `mirror` with files and a sub-folder, each entry's list in memory.
class FakeVolume {
 public:
  FakeVolume() {
    const std::vector<BYTE> everyoneReads = List({Sid(WinBuiltinUsersSid)}, INHERITED_ACE);
    for (const char16_t* path : {u"mirror", u"mirror\\a.txt", u"mirror\\b.txt", u"mirror\\sub",
                                 u"mirror\\sub\\c.txt", u"mirror\\z.txt"}) {
      lists[path] = AccessListState{false, everyoneReads};
    }
    children[u"mirror"] = {u"mirror\\a.txt", u"mirror\\b.txt", u"mirror\\sub", u"mirror\\z.txt"};
    children[u"mirror\\sub"] = {u"mirror\\sub\\c.txt"};
  }

  AccessListCalls calls() {
    AccessListCalls made;
    made.read = [this](const std::u16string& path) -> std::optional<AccessListState> {
      ++reads;
      return lists.at(path);
    };
    made.entriesOf = [this](const std::u16string& folder) { return children[folder]; };
    made.setAndPassDown = [this](const std::u16string& folder, const ACL* list) -> DWORD {
      ++passedDown;
      if (refusal != 0) return refusal;
      lists[folder] = AccessListState{true, Bytes(list)};
      passDown(folder, list);
      return 0;
    };
    made.setOwn = [this](const std::u16string& folder, const ACL* list) -> DWORD {
      ++setOwn;
      lists[folder] = AccessListState{true, Bytes(list)};
      return 0;
    };
    return made;
  }

  // The process is killed after the list has reached this many entries below the folder.
  int killAfter = -1;
  DWORD refusal = 0;
  std::map<std::u16string, AccessListState> lists;
  std::map<std::u16string, std::vector<std::u16string>> children;
  int reads = 0;
  int passedDown = 0;
  int setOwn = 0;

 private:
  static std::vector<BYTE> Bytes(const ACL* list) {
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    return std::vector<BYTE>(bytes, bytes + list->AclSize);
  }

  // What an entry below takes: each inheritable entry of `list`, marked inherited.
  static std::vector<BYTE> Inherited(const ACL* list) {
    std::vector<BYTE> bytes(512, 0);
    auto* made = reinterpret_cast<ACL*>(bytes.data());
    InitializeAcl(made, static_cast<DWORD>(bytes.size()), ACL_REVISION);
    for (DWORD i = 0; i < list->AceCount; ++i) {
      void* entry = nullptr;
      GetAce(const_cast<ACL*>(list), i, &entry);
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      if ((allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) == 0) continue;
      AddAccessAllowedAceEx(made, ACL_REVISION, allowed->Header.AceFlags | INHERITED_ACE,
                            allowed->Mask, &allowed->SidStart);
    }
    return bytes;
  }

  void passDown(const std::u16string& folder, const ACL* list) {
    for (const std::u16string& child : children[folder]) {
      if (killAfter == 0) throw Killed{};
      if (killAfter > 0) --killAfter;
      lists[child] = AccessListState{false, Inherited(list)};
      passDown(child, list);
    }
  }
};

class WindowsPrivacyTest : public ::testing::Test {
 protected:
  const std::vector<std::vector<BYTE>> sids_ = {Sid(WinBuiltinUsersSid), Sid(WinLocalSystemSid),
                                                Sid(WinBuiltinAdministratorsSid)};
  const BYTE inherit_ = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const PrivateLists lists_{List(sids_, inherit_), List(sids_, inherit_, /*extra=*/true)};
  FakeVolume volume_;

  // Whether every entry below `mirror` took the private list.
  bool everyEntryTookIt() {
    for (const auto& [path, state] : volume_.lists) {
      if (path != u"mirror" && !detail::TookList(state, AsList(lists_.wanted))) return false;
    }
    return true;
  }
};

// A first run killed while the list is passed down leaves part of the store with the
// permissions it had; the next run finds the folder still marked and passes the list down
// again, and from then on a run reads the lists and changes nothing.
TEST_F(WindowsPrivacyTest, AListCutOffWhilePassedDownIsPassedDownAgain) {
  volume_.killAfter = 2;
  EXPECT_THROW(KeepFolderPrivate(u"mirror", lists_, volume_.calls()), Killed);
  EXPECT_FALSE(everyEntryTookIt());
  EXPECT_EQ(volume_.setOwn, 0);
  volume_.killAfter = -1;

  EXPECT_EQ(KeepFolderPrivate(u"mirror", lists_, volume_.calls()), std::nullopt);
  EXPECT_TRUE(everyEntryTookIt());
  EXPECT_EQ(volume_.passedDown, 2);
  EXPECT_EQ(volume_.setOwn, 1);
  EXPECT_TRUE(detail::SameEntries(AsList(volume_.lists.at(u"mirror").list), AsList(lists_.wanted)));
  EXPECT_TRUE(volume_.lists.at(u"mirror").isProtected);

  EXPECT_EQ(KeepFolderPrivate(u"mirror", lists_, volume_.calls()), std::nullopt);
  EXPECT_EQ(volume_.passedDown, 2);
  EXPECT_EQ(volume_.setOwn, 1);
}

// A store whose first private run was cut before the folder was marked while the list went
// down: the folder shows the private list, an entry inside it does not, and the list is passed
// down once more.
TEST_F(WindowsPrivacyTest, AnEntryInsideThatMissedTheListHasItPassedDownAgain) {
  volume_.lists[u"mirror"] = AccessListState{true, lists_.wanted};
  volume_.killAfter = 3;  // a, b, sub reached; sub's c.txt and z.txt not
  try {
    volume_.calls().setAndPassDown(u"mirror", AsList(lists_.wanted));
  } catch (const Killed&) {
  }
  volume_.passedDown = 0;
  volume_.killAfter = -1;

  EXPECT_EQ(KeepFolderPrivate(u"mirror", lists_, volume_.calls()), std::nullopt);
  EXPECT_EQ(volume_.passedDown, 1);
  EXPECT_TRUE(everyEntryTookIt());
}

// A protected list the user set (shared with the Users group) stays as it is, whatever lies
// below; a refusal is the system's reason, and nothing more is set.
TEST_F(WindowsPrivacyTest, TheUsersOwnListStaysAndARefusalIsSaid) {
  const std::vector<BYTE> shared =
      List({Sid(WinBuiltinUsersSid), Sid(WinBuiltinAdministratorsSid)}, inherit_);
  volume_.lists[u"mirror"] = AccessListState{true, shared};
  EXPECT_EQ(KeepFolderPrivate(u"mirror", lists_, volume_.calls()), std::nullopt);
  EXPECT_EQ(volume_.passedDown, 0);
  EXPECT_EQ(volume_.setOwn, 0);

  volume_.lists[u"mirror"] = AccessListState{false, shared};
  volume_.refusal = ERROR_ACCESS_DENIED;
  EXPECT_EQ(KeepFolderPrivate(u"mirror", lists_, volume_.calls()),
            detail::SystemMessage(ERROR_ACCESS_DENIED));
  EXPECT_EQ(volume_.setOwn, 0);
}

}  // namespace
}  // namespace tessaleaf
