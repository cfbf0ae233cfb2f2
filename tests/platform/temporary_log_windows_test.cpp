// Whose the temporary logs' folder is, for tokens Wine cannot give a process: an administrator
// filtered by UAC, and one elevated. As Microsoft Learn documents them ("TOKEN_GROUPS",
// "SID_AND_ATTRIBUTES": a filtered token holds BUILTIN\Administrators with
// SE_GROUP_USE_FOR_DENY_ONLY; "TOKEN_OWNER": an elevated administrator's new objects are owned
// by that group; "Well-known SIDs": S-1-5-32-544).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/windows_internal.h"

namespace tessaleaf {
namespace {

using detail::OwnedByAccount;
using detail::TokenIdentity;

std::vector<BYTE> Sid(const wchar_t* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << "bad SID text";
  if (sid == nullptr) return {};
  const auto* bytes = static_cast<const BYTE*>(sid);
  std::vector<BYTE> copy(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return copy;
}

const wchar_t kMe[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";
const wchar_t kSomeoneElse[] = L"S-1-5-21-1004336348-1177238915-682003330-1002";
const wchar_t kAdministrators[] = L"S-1-5-32-544";
const wchar_t kUsers[] = L"S-1-5-32-545";

// After one elevated run, the folder belongs to the Administrators group: the same account's
// later runs, filtered or elevated, take it for their own; an account outside the group, and a
// folder of another user, are refused, and no other group of the account's counts.
TEST(WindowsLogFolderOwnerTest, AdministratorsOwnTheFolderOfTheirMembersOnly) {
  const TokenIdentity filteredAdministrator{
      Sid(kMe), Sid(kMe), {Sid(kUsers), Sid(kAdministrators)}};
  const TokenIdentity elevatedAdministrator{
      Sid(kMe), Sid(kAdministrators), {Sid(kUsers), Sid(kAdministrators)}};
  const TokenIdentity standardUser{Sid(kMe), Sid(kMe), {Sid(kUsers)}};
  struct Case {
    const char* what;
    const wchar_t* owner;
    const TokenIdentity& token;
    bool own;
  };
  const Case cases[] = {
      {"own folder, filtered token", kMe, filteredAdministrator, true},
      {"made elevated, run filtered", kAdministrators, filteredAdministrator, true},
      {"made elevated, run elevated", kAdministrators, elevatedAdministrator, true},
      {"made elevated, run by a standard user", kAdministrators, standardUser, false},
      {"another user's, run as administrator", kSomeoneElse, elevatedAdministrator, false},
      {"owned by the Users group", kUsers, standardUser, false},
      {"own folder, standard user", kMe, standardUser, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> owner = Sid(c.owner);
    EXPECT_EQ(OwnedByAccount(owner.data(), c.token), c.own);
  }
}

}  // namespace
}  // namespace tessaleaf
