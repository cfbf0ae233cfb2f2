// Matching a name as a run log writes it against a name the store really holds.
//
// A log written on Windows (or by a Linux build from before logs were UTF-8) writes each UTF-16
// unit of a name as one Windows-1252 byte, best-fit replacements included, and "?" for a unit
// that has none; a Linux log writes the name's UTF-8 form, with "?" for a control character or
// a unit that is not text. So a logged name matches a real name when either form of the real
// name (ToConsoleText with either encoding, whatever the platform) gives exactly the logged
// bytes. Several real names can match one logged name ("a?.txt"
// stands for "a中.txt" and "a文.txt"); callers decide what that means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaleaf {

bool LoggedNameMatches(std::u16string_view realName, std::string_view loggedName);

// The components of a logged relative path ("\docs\a.txt" gives "docs", "a.txt"). A path the
// log wrote as "\" (the root) gives none.
std::vector<std::string_view> LoggedPathComponents(std::string_view loggedPath);

// The components of an exact relative path ("\docs\a.txt" gives "docs", "a.txt").
std::vector<std::u16string> ExactPathComponents(std::u16string_view path);

// A path as a run's account names it: exactly, from its record, or as its log wrote it, to
// be matched component by component against real names. Keeps views of `logged`.
class AccountPath {
 public:
  AccountPath(std::string_view logged, const std::optional<std::u16string>& exact);
  std::size_t size() const { return exact_ ? exactComponents_.size() : logged_.size(); }
  bool matches(std::size_t component, std::u16string_view realName) const;
  // Whether it names `entry` or a folder above it.
  bool isAtOrAbove(const std::vector<std::u16string>& entry) const;
  // Whether it names `entry` or something below it.
  bool isAtOrBelow(const std::vector<std::u16string>& entry) const;

 private:
  bool exact_;
  std::vector<std::string_view> logged_;
  std::vector<std::u16string> exactComponents_;
};

}  // namespace tessaleaf
