#include "restore/log_name_match.h"

#include <stdexcept>

#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {

bool LoggedNameMatches(std::u16string_view realName, std::string_view loggedName) {
  if (ToConsoleText(realName) == loggedName) return true;
  try {
    return ToUtf8(realName) == loggedName;
  } catch (const std::range_error&) {
    return false;  // a name that is not valid UTF-16 has no UTF-8 form to compare
  }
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
