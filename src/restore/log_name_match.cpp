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
    if (end != 0) components.push_back(loggedPath.substr(0, end));
    if (end == std::string_view::npos) break;
    loggedPath.remove_prefix(end + 1);
  }
  return components;
}

}  // namespace tessaleaf
