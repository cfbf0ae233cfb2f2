/*
 * Turns the program's arguments into named values and builds the usage text from the same
 * declarations. The constructor converts the arguments to UTF-8, addArgument declares what is
 * accepted, and parse and usage read those declarations, so they have to be called after it.
 * Options are read first; the first argument that is not one starts the positionals, which are
 * matched in the order of their declaration. Bad input is reported through the ParseResult.
 */
#include "app/argument_parser.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "paths/text.h"

namespace tessaleaf {
namespace {

bool IsOptionName(const std::string& text) { return !text.empty() && text.front() == '-'; }

// Values read before the failure stay in the result, so `failed` has to be checked first.
ParseResult Failure(ParseResult result, std::string message) {
  result.failed = true;
  result.message = std::move(message);
  return result;
}

}  // namespace

ArgumentParser::ArgumentParser(std::string programName, std::string description,
                               const std::vector<std::u16string>& arguments)
    : programName_(std::move(programName)), description_(std::move(description)) {
  // Element 0 is the program's own path, which nothing reads: it is not converted, so an
  // unusual install folder cannot make the command line unreadable.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    try {
      arguments_.push_back(ToUtf8(arguments[i]));
    } catch (const std::range_error&) {
      // Kept for parse to report: one argument that cannot be converted makes the whole command
      // line fail.
      argumentsConverted_ = false;
      arguments_.clear();
      return;
    }
  }
}

void ArgumentParser::addArgument(const std::string& name, std::int32_t valueCount,
                                 const std::string& help) {
  OptionSpec argument{name, help, valueCount};
  if (IsOptionName(name)) {
    // Declaring an option again replaces it, while a repeated positional is added a second time.
    options_[name] = std::move(argument);
  } else {
    positionals_.push_back(std::move(argument));
  }
}

ParseResult ArgumentParser::parse() const {
  ParseResult result;
  if (!argumentsConverted_) return Failure(std::move(result), "Invalid argument : bad conversion");
  std::size_t cursor = 0;
  // With a flag -a, "-a x -b" stops at x, and -b then counts as a positional.
  while (cursor < arguments_.size() && IsOptionName(arguments_[cursor])) {
    const std::string& argument = arguments_[cursor];
    const auto option = options_.find(argument);
    if (option == options_.end()) {
      return Failure(std::move(result), "Invalid argument : " + argument);
    }
    if (option->second.valueCount == 1) {
      if (cursor + 1 >= arguments_.size()) return Failure(std::move(result), "Missing arguments");
      // Taken as it stands, even with a leading dash; a repeated option keeps its last value.
      result.values[argument] = arguments_[cursor + 1];
      cursor += 2;
    } else if (option->second.valueCount == 0) {
      result.values[argument] = std::string();
      cursor += 1;
    } else {
      return Failure(std::move(result), "Invalid number of arguments for option : " + argument);
    }
  }
  // Cannot wrap below zero: the cursor moves by two only after the value was found to exist.
  const std::size_t remaining = arguments_.size() - cursor;
  if (remaining < positionals_.size()) return Failure(std::move(result), "Missing arguments");
  if (remaining > positionals_.size()) return Failure(std::move(result), "Too many arguments");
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
    for (const auto& [name, option] : options_) text << name << " : " << option.help << '\n';
  }
  return text.str();
}

}  // namespace tessaleaf
