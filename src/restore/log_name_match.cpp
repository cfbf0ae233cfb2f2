/*
 * Splits backslash-separated paths into names and compares the path a run's account gives with
 * real ones, name by name. An AccountPath fills one of two component lists, chosen by whether an
 * exact path is known: exact names are compared as they stand, logged ones through
 * LoggedNameMatches.
 */
#include "restore/log_name_match.h"

#include "platform/platform.h"

namespace tessaleaf {

bool LoggedNameMatches(std::u16string_view realName, std::string_view loggedName) {
  // Both forms on every platform: a store written on Windows can be read on Linux, and a
  // Linux store may hold logs of builds from before its logs were UTF-8.
  return ToConsoleText(realName, ConsoleEncoding::Windows1252) == loggedName ||
         ToConsoleText(realName, ConsoleEncoding::Utf8) == loggedName;
}

std::vector<std::string_view> LoggedPathComponents(std::string_view loggedPath) {
  std::vector<std::string_view> components;
  while (!loggedPath.empty()) {
    const std::size_t end = loggedPath.find('\\');
    // A leading or doubled backslash gives an empty piece, which is skipped: \docs\a.txt gives
    // docs and a.txt.
    if (end != 0) components.push_back(loggedPath.substr(0, end));
    // The last piece ends the loop here, since npos + 1 wraps to 0 and would remove nothing.
    if (end == std::string_view::npos) break;
    loggedPath.remove_prefix(end + 1);
  }
  return components;
}

std::vector<std::u16string> ExactPathComponents(std::u16string_view path) {
  std::vector<std::u16string> components;
  while (!path.empty()) {
    const std::size_t end = path.find(u'\\');
    if (end != 0) components.emplace_back(path.substr(0, end));
    if (end == std::u16string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return components;
}

AccountPath::AccountPath(std::string_view logged, const std::optional<std::u16string>& exact)
    : exact_(exact.has_value()) {
  if (exact_) {
    exactComponents_ = ExactPathComponents(*exact);
  } else {
    logged_ = LoggedPathComponents(logged);
  }
}

bool AccountPath::matches(std::size_t component, std::u16string_view realName) const {
  // The component must be below size(); isAtOrAbove and isAtOrBelow compare lengths first.
  return exact_ ? exactComponents_[component] == realName
                : LoggedNameMatches(realName, logged_[component]);
}

bool AccountPath::isAtOrAbove(const std::vector<std::u16string>& entry) const {
  // The length test also keeps the index within entry: docs against docs, a.txt passes, the
  // reverse is refused.
  if (size() > entry.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    if (!matches(i, entry[i])) return false;
  }
  return true;
}

bool AccountPath::isAtOrBelow(const std::vector<std::u16string>& entry) const {
  if (size() < entry.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (!matches(i, entry[i])) return false;
  }
  return true;
}

}  // namespace tessaleaf
