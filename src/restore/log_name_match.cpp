#include "restore/log_name_match.h"

#include <utility>

#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {

bool LoggedNameMatches(std::u16string_view realName, std::string_view loggedName) {
  // Both forms on every platform: a store written on Windows can be read on Linux, and a
  // Linux store may hold logs of builds from before its logs were UTF-8.
  return ToConsoleText(realName, ConsoleEncoding::Windows1252) == loggedName ||
         ToConsoleText(realName, ConsoleEncoding::Utf8) == loggedName;
}

std::vector<std::string> LoggedFormsOf(std::u16string_view realName) {
  std::vector<std::string> forms{ToConsoleText(realName, ConsoleEncoding::Windows1252)};
  std::string utf8 = ToConsoleText(realName, ConsoleEncoding::Utf8);
  if (utf8 != forms.front()) forms.push_back(std::move(utf8));
  return forms;
}

}  // namespace tessaleaf
