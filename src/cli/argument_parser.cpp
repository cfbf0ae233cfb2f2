/*
 * Matches a command line against registered arguments and builds the usage text from the same
 * registrations. Arguments have to be registered before parse is called, since it looks names up
 * in options_ and counts the paths against positionals_. It reads options from the front until an
 * argument without a leading '-', then requires exactly as many remaining arguments as there are
 * positional ones. An error ends parsing at once but keeps the values found so far.
 */
#include "cli/argument_parser.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

// The first character alone decides, for registered names and typed arguments alike. A lone "-"
// thus counts as an option, while an empty argument counts as positional.
bool IsOptionName(const std::string& text) { return !text.empty() && text.front() == '-'; }
bool IsOption(const std::u16string& text) { return !text.empty() && text.front() == u'-'; }

// An argument in a message: UTF-8 as typed, or console text for one that is no UTF-16 text.
std::string Shown(const std::u16string& argument) {
  try {
    return ToUtf8(argument);
  } catch (const std::range_error&) {
    return ToConsoleText(argument);
  }
}

// The registered option named by `argument`; option names are ASCII, so an argument holding
// anything else names none.
std::string OptionKey(const std::u16string& argument) {
  std::string key;
  for (const char16_t unit : argument) {
    // An empty key matches no option, because addArgument puts a name without a leading '-', the
    // empty one included, among the positional arguments.
    if (unit >= 0x80) return std::string();
    key.push_back(static_cast<char>(unit));
  }
  return key;
}

std::string PlaceholderOf(const OptionSpec& option) {
  return option.placeholder.empty() ? std::string("value") : option.placeholder;
}

// Takes the result over with its values intact, so a caller can still see an option such as --help
// that came before the error.
ParseResult Failure(ParseResult result, std::string message) {
  result.failed = true;
  result.message = std::move(message);
  return result;
}

}  // namespace

ArgumentParser::ArgumentParser(std::string programName, std::string description,
                               const std::vector<std::u16string>& arguments)
    : programName_(std::move(programName)), description_(std::move(description)) {
  // The test for an empty list is needed because begin() + 1 would lie past its end.
  if (!arguments.empty()) arguments_.assign(arguments.begin() + 1, arguments.end());
}

void ArgumentParser::addArgument(const std::string& name, std::int32_t valueCount,
                                 const std::string& help, const std::string& placeholder) {
  OptionSpec argument{name, help, valueCount, placeholder};
  if (IsOptionName(name)) {
    options_[name] = std::move(argument);
  } else {
    positionals_.push_back(std::move(argument));
  }
}

ParseResult ArgumentParser::parse() const {
  ParseResult result;
  std::size_t cursor = 0;
  // Points into options_, which parse does not change, so it stays valid until the messages below
  // are built.
  const OptionSpec* lastValued = nullptr;  // the last option that took a value
  while (cursor < arguments_.size() && IsOption(arguments_[cursor])) {
    const std::u16string& argument = arguments_[cursor];
    const auto option = options_.find(OptionKey(argument));
    if (option == options_.end()) {
      return Failure(std::move(result), "Invalid argument : " + Shown(argument));
    }
    const std::string& name = option->first;
    if (result.values.contains(name)) {
      return Failure(std::move(result), "Invalid argument : " + name + " given twice");
    }
    if (option->second.valueCount == 1) {
      if (cursor + 1 >= arguments_.size()) {
        return Failure(std::move(result), "Missing arguments : " + name + " needs a " +
                                              PlaceholderOf(option->second));
      }
      // The next argument is taken as the value whatever it looks like: in "--exclude --dry-run
      // src dst" the value is "--dry-run", and no dry run is recorded.
      result.values[name] = arguments_[cursor + 1];
      lastValued = &option->second;
      cursor += 2;
    } else if (option->second.valueCount == 0) {
      result.values[name] = std::u16string();
      cursor += 1;
    } else {
      return Failure(std::move(result), "Invalid number of arguments for option : " + name);
    }
  }
  const std::size_t remaining = arguments_.size() - cursor;
  // For "--exclude src dst" the cursor stands at 2 of 3 arguments, so one remains where two paths
  // are needed. The message then becomes "Missing arguments : --exclude took src as its FILE".
  if (remaining < positionals_.size()) {
    std::string message = "Missing arguments";
    // "--exclude src dst": the option took the first path as its value.
    if (lastValued != nullptr) {
      message += " : " + lastValued->name + " took " + Shown(result.values[lastValued->name]) +
                 " as its " + PlaceholderOf(*lastValued);
    }
    return Failure(std::move(result), message);
  }
  if (remaining > positionals_.size()) {
    std::string message = "Too many arguments";
    for (std::size_t i = cursor; i < arguments_.size(); ++i) {
      // Only a registered option earns the hint: "src dst --dry-run" names --dry-run, while an
      // unknown name with a leading '-' leaves the plain message.
      if (IsOption(arguments_[i]) && options_.contains(OptionKey(arguments_[i]))) {
        message += " : options go before the paths (" + Shown(arguments_[i]) + ")";
        break;
      }
    }
    return Failure(std::move(result), message);
  }
  // Both counts are equal here, so every index is in range. Positional values are stored only at
  // this point, so a failed result holds options alone.
  for (std::size_t i = 0; i < positionals_.size(); ++i) {
    result.values[positionals_[i].name] = arguments_[cursor + i];
  }
  return result;
}

std::string ArgumentParser::usage() const {
  std::ostringstream text;
  text << description_ << '\n';
  text << "usage : " << programName_ << ' ';
  if (!options_.empty()) text << "[options] ";
  for (const OptionSpec& positional : positionals_) text << positional.name << ' ';
  text << '\n';
  if (!positionals_.empty()) {
    text << "\npositional arguments : \n";
    for (const OptionSpec& positional : positionals_) {
      text << positional.name << " : " << positional.help << '\n';
    }
  }
  if (!options_.empty()) {
    text << "\noptional arguments : \n";
    // The map yields the names in byte order, so "--version" is listed before "-h".
    for (const auto& [name, option] : options_) {
      text << name;
      if (!option.placeholder.empty()) text << ' ' << option.placeholder;
      text << " : " << option.help << '\n';
    }
  }
  return text.str();
}

}  // namespace tessaleaf
