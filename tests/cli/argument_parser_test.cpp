#include "cli/argument_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "paths/text.h"

namespace tessaleaf {
namespace {

// A command line as the entry point receives it: element 0 is the program's own path.
std::vector<std::u16string> CommandLine(const std::vector<std::string>& arguments) {
  std::vector<std::u16string> line{u"C:\\tools\\tessaleaf.exe"};
  for (const std::string& argument : arguments) line.push_back(FromUtf8(argument));
  return line;
}

// The registrations of the backup program itself.
ArgumentParser ProgramParser(const std::vector<std::u16string>& line) {
  ArgumentParser parser("tessaleaf.exe", "Tessaleaf v0.2", line);
  parser.addArgument("source_path", 0, "source directory path");
  parser.addArgument("dest_path", 0, "destination directory path");
  parser.addArgument("-h", 0, "show usage");
  parser.addArgument("--exclude", 1, "file containing exclusion rules", "FILE");
  parser.addArgument("--dry-run", 0,
                     "compute difference between source and destination, without modifying "
                     "destination.");
  return parser;
}

std::map<std::string, std::string> Utf8Values(const ParseResult& result) {
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : result.values) values[name] = ToUtf8(value);
  return values;
}

struct ParseCase {
  std::vector<std::string> arguments;
  bool failed;
  std::string message;
  std::map<std::string, std::string> values;
};

TEST(ArgumentParserTest, ParsesTheProgramsCommandLines) {
  const std::vector<ParseCase> cases = {
      {{}, true, "Missing arguments", {}},
      {{"a"}, true, "Missing arguments", {}},
      {{"a", "b"}, false, "", {{"source_path", "a"}, {"dest_path", "b"}}},
      {{"a", "b", "c"}, true, "Too many arguments", {}},
      {{"--dry-run", "a", "b"},
       false,
       "",
       {{"--dry-run", ""}, {"source_path", "a"}, {"dest_path", "b"}}},
      // The first argument not starting with '-' begins the positional part.
      {{"a", "b", "--dry-run"},
       true,
       "Too many arguments : options go before the paths (--dry-run)",
       {}},
      {{"a", "b", "c", "--no-such"}, true, "Too many arguments", {}},
      // The option took the first path as its file.
      {{"--exclude", "a", "b"},
       true,
       "Missing arguments : --exclude took a as its FILE",
       {{"--exclude", "a"}}},
      // A value is taken whatever it looks like.
      {{"--exclude", "--dry-run", "a", "b"},
       false,
       "",
       {{"--exclude", "--dry-run"}, {"source_path", "a"}, {"dest_path", "b"}}},
      // A second value would silently replace the first: an option is given once at most.
      {{"--exclude", "r1", "--exclude", "r2", "a", "b"},
       true,
       "Invalid argument : --exclude given twice",
       {{"--exclude", "r1"}}},
      {{"--dry-run", "--dry-run", "a", "b"},
       true,
       "Invalid argument : --dry-run given twice",
       {{"--dry-run", ""}}},
      {{"--exclude=r.txt", "a", "b"}, true, "Invalid argument : --exclude=r.txt", {}},
      {{"-"}, true, "Invalid argument : -", {}},
      {{"-H", "a", "b"}, true, "Invalid argument : -H", {}},
      {{"-hd", "a", "b"}, true, "Invalid argument : -hd", {}},
      // Parsing stops at the first error but keeps what it recognised before it.
      {{"-h", "-x"}, true, "Invalid argument : -x", {{"-h", ""}}},
      {{"--dry-run", "-h", "a"}, true, "Missing arguments", {{"--dry-run", ""}, {"-h", ""}}},
      // An option that needs a value must not read past the end of the command line.
      {{"--exclude"}, true, "Missing arguments : --exclude needs a FILE", {}},
      {{"-h", "--exclude"}, true, "Missing arguments : --exclude needs a FILE", {{"-h", ""}}},
      // An empty argument does not begin with '-', so it starts the positional part.
      {{"", "b"}, false, "", {{"source_path", ""}, {"dest_path", "b"}}},
      {{"--dry-run", "", "", ""}, true, "Too many arguments", {{"--dry-run", ""}}},
      {{"r\xC3\xA9sum\xC3\xA9", "\xE6\x97\xA5"},
       false,
       "",
       {{"source_path", "r\xC3\xA9sum\xC3\xA9"}, {"dest_path", "\xE6\x97\xA5"}}},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += "[" + argument + "] ";
    SCOPED_TRACE("arguments: " + shown);
    const ParseResult result = ProgramParser(CommandLine(c.arguments)).parse();
    EXPECT_EQ(result.failed, c.failed);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(Utf8Values(result), c.values);
  }
}

TEST(ArgumentParserTest, ElementZeroIsNeverAnArgument) {
  // Only the program path: nothing to parse.
  EXPECT_EQ(ProgramParser({u"tessaleaf.exe"}).parse().message, "Missing arguments");
  // An empty vector must not be taken apart either.
  EXPECT_EQ(ProgramParser({}).parse().message, "Missing arguments");
}

TEST(ArgumentParserTest, ParseLeavesTheParserUnchanged) {
  const ArgumentParser parser = ProgramParser(CommandLine({"--exclude", "r", "a", "b"}));
  const ParseResult first = parser.parse();
  const ParseResult second = parser.parse();
  EXPECT_FALSE(second.failed);
  EXPECT_EQ(first.values, second.values);
}

// A Linux name that is not UTF-8 reaches the parser as lone surrogates (the native-name
// mapping); it must come through unit for unit, not be refused as a bad conversion.
TEST(ArgumentParserTest, CarriesArgumentsThatAreNotValidUtf16Unchanged) {
  for (const std::u16string& name : {std::u16string(u"a\xD800"), std::u16string(u"\xDC00"),
                                     std::u16string(u"\xD83D"
                                                    u"x")}) {
    const ParseResult result =
        ProgramParser({u"tessaleaf.exe", u"--exclude", name, name, u"b"}).parse();
    EXPECT_FALSE(result.failed) << result.message;
    EXPECT_EQ(result.values.at("--exclude"), name);
    EXPECT_EQ(result.values.at("source_path"), name);
  }
  // An unknown option that is no text is shown as console text.
  EXPECT_EQ(ProgramParser({u"tessaleaf.exe", u"-\xDC80", u"a", u"b"}).parse().message,
            "Invalid argument : -?");
}

TEST(ArgumentParserTest, AnOptionWithAnotherValueCountIsAnError) {
  ArgumentParser parser("p", "d", CommandLine({"--two", "x", "y", "a"}));
  parser.addArgument("src", 0, "s");
  parser.addArgument("--two", 2, "takes two");
  const ParseResult result = parser.parse();
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.message, "Invalid number of arguments for option : --two");
}

TEST(ArgumentParserTest, RegisteringAnOptionAgainReplacesIt) {
  ArgumentParser parser("p", "d", CommandLine({"-v", "value", "a"}));
  parser.addArgument("src", 0, "s");
  parser.addArgument("-v", 0, "first");
  parser.addArgument("-v", 1, "second");
  const ParseResult result = parser.parse();
  EXPECT_FALSE(result.failed) << result.message;
  EXPECT_EQ(result.values.at("-v"), u"value");
  EXPECT_EQ(parser.usage(),
            "d\nusage : p [options] src \n\npositional arguments : \n"
            "src : s\n\noptional arguments : \n-v : second\n");
}

TEST(ArgumentParserTest, UsageOfTheProgram) {
  EXPECT_EQ(ProgramParser(CommandLine({})).usage(),
            "Tessaleaf v0.2\n"
            "usage : tessaleaf.exe [options] source_path dest_path \n"
            "\n"
            "positional arguments : \n"
            "source_path : source directory path\n"
            "dest_path : destination directory path\n"
            "\n"
            "optional arguments : \n"
            "--dry-run : compute difference between source and destination, without "
            "modifying destination.\n"
            "--exclude FILE : file containing exclusion rules\n"
            "-h : show usage\n");
}

TEST(ArgumentParserTest, UsageLeavesOutEmptySections) {
  struct UsageCase {
    std::vector<OptionSpec> registrations;
    std::string expected;
  };
  const std::vector<UsageCase> cases = {
      {{}, "d\nusage : p \n"},
      {{{"-q", "quiet", 0}}, "d\nusage : p [options] \n\noptional arguments : \n-q : quiet\n"},
      {{{"in", "input", 0}, {"out", "output", 0}},
       "d\nusage : p in out \n\npositional arguments : \nin : input\nout : output\n"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.expected);
    ArgumentParser parser("p", "d", {});
    for (const OptionSpec& registration : c.registrations) {
      parser.addArgument(registration.name, registration.valueCount, registration.help);
    }
    EXPECT_EQ(parser.usage(), c.expected);
  }
}

TEST(ArgumentParserTest, WithoutPositionalsAnyPlainArgumentIsTooMany) {
  ArgumentParser parser("p", "d", CommandLine({"-q", "extra"}));
  parser.addArgument("-q", 0, "quiet");
  EXPECT_EQ(parser.parse().message, "Too many arguments");
  ArgumentParser empty("p", "d", CommandLine({"-q"}));
  empty.addArgument("-q", 0, "quiet");
  EXPECT_FALSE(empty.parse().failed);
}

}  // namespace
}  // namespace tessaleaf
