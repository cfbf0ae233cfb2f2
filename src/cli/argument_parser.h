// A small command-line parser: positional arguments matched by position, and options whose
// names begin with '-' and take zero or one value. It never prints and never ends the process;
// its caller decides what to show and how to stop.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessaleaf {

// One registered argument. Texts are UTF-8.
struct OptionSpec {
  std::string name;             // as registered: "source_path", "--exclude"
  std::string help;             // shown in the usage text
  std::int32_t valueCount = 0;  // 0 or 1 for an option; ignored for a positional argument
  std::string placeholder;      // what an option's value stands for in the usage: "FILE"
};

// What `parse` found.
struct ParseResult {
  bool failed = false;
  std::string message;  // empty unless `failed`
  // Every argument recognised before parsing ended: an option's name maps to its value (empty
  // for an option without value), a positional argument's name to the command-line text,
  // exactly as the command line held it (not converted, so any name a platform allows
  // comes through).
  std::map<std::string, std::u16string> values;
};

class ArgumentParser {
 public:
  // `arguments` is the whole command line as the entry point got it; element 0, the program's
  // own path, is dropped.
  ArgumentParser(std::string programName, std::string description,
                 const std::vector<std::u16string>& arguments);

  // Registers an argument. A name not beginning with '-' is appended to the positional
  // arguments; any other is an option, and registering an option name again replaces it.
  // `placeholder` names an option's value in the usage text and in messages ("FILE").
  void addArgument(const std::string& name, std::int32_t valueCount, const std::string& help,
                   const std::string& placeholder = "");

  // Parses the command line against the registrations. Options come first; the first argument
  // that does not begin with '-' starts the positional part. Stops at the first error, with
  // `failed` set and one of the messages "Missing arguments", "Too many arguments",
  // "Invalid argument : " + argument, "Invalid argument : " + argument + " given twice" (an
  // option may be given once: a second value would otherwise silently replace the first),
  // "Invalid number of arguments for option : " + argument. The two counting messages say
  // what went wrong where the command line shows it: an option taking a value that is the last
  // argument gives "Missing arguments : " + option + " needs a " + placeholder (or "value");
  // too few paths after an option that took a value names the value it took; a registered
  // option among the positional arguments gives "Too many arguments : options go before the
  // paths (" + option + ")". Arguments in messages are UTF-8 where they convert, console text
  // otherwise.
  ParseResult parse() const;

  // The usage text: description, usage line, positional arguments in registration order,
  // options in byte order of their names. Every line ends with "\n".
  std::string usage() const;

 private:
  std::string programName_;
  std::string description_;
  std::vector<std::u16string> arguments_;
  std::vector<OptionSpec> positionals_;
  std::map<std::string, OptionSpec> options_;
};

}  // namespace tessaleaf
