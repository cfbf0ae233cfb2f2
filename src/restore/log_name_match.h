// Matching a name as a run log writes it against a name the store really holds.
//
// A log written on Windows (or by a Linux build from before logs were UTF-8) writes each UTF-16
// unit of a name as one Windows-1252 byte, best-fit replacements included, and "?" for a unit
// that has none; a Linux log writes the name's UTF-8 form, with "?" for a control character or
// a unit that is not text. So a logged name matches a real name when either form of the real
// name (ToConsoleText with either encoding, whatever the platform) gives exactly the logged
// bytes. Several real names can match one logged name ("a?.txt" stands for "a中.txt" and
// "a文.txt"); callers decide what that means.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaleaf {

bool LoggedNameMatches(std::u16string_view realName, std::string_view loggedName);

// The forms a log may write `realName` in, whatever the platform: its Windows-1252 form and,
// when it differs, its UTF-8 form. A logged name matches exactly those.
std::vector<std::string> LoggedFormsOf(std::u16string_view realName);

}  // namespace tessaleaf
