// Matching a name as a run log writes it against a name the store really holds.
//
// A log writes each UTF-16 unit of a name as one Windows-1252 byte, best-fit replacements
// included, and "?" for a unit that has none; a build that writes its logs in UTF-8 writes the
// name's UTF-8 form. So a logged name matches a real name when either conversion of the real
// name gives exactly the logged bytes. Several real names can match one logged name ("a?.txt"
// stands for "a中.txt" and "a文.txt"); callers decide what that means.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaleaf {

bool LoggedNameMatches(std::u16string_view realName, std::string_view loggedName);

// The components of a logged relative path ("\docs\a.txt" gives "docs", "a.txt"). A path the
// log wrote as "\" (the root) gives none.
std::vector<std::string_view> LoggedPathComponents(std::string_view loggedPath);

}  // namespace tessaleaf
