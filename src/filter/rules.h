// The exclusion-rules file and the meaning of one rule line.
//
// A rule names an entry by its path of folder names, with the backslash as the only separator.
// A leading backslash anchors the rule at the scanned root; without it the rule designates
// matching entries at any depth. A trailing backslash restricts the rule to folders. Names are
// literal (no wildcards) and case-sensitive.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaleaf {

struct ParsedRule {
  bool anchored = false;                // the line starts with a backslash
  bool folderOnly = false;              // the line ends with a backslash
  std::u16string name;                  // the last component: the excluded entry's own name
  std::vector<std::u16string> parents;  // the folders leading to it, outermost first
};

// A rules file the run cannot use. `what()` is the text of the run's error line after
// "Error : ", naming the file (and the line, for text that is not UTF-8).
class RulesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The rule lines of the UTF-8 file at `path` (a path as the user typed it), in file order.
// Lines end at a line feed; a carriage return just before it is not part of the line; a final
// line needs no line end. A UTF-8 byte-order mark at the start of the file is dropped. Lines
// are otherwise returned unchanged (no trimming, no skipping), so line n of the file is
// element n - 1.
// Raises RulesFileError when the file is missing, is a directory or cannot be read, or when
// a line is not valid UTF-8: a run must not go on without the rules the user asked for.
std::vector<std::u16string> ReadRules(const std::u16string& path);

// One warning line (without a line end) for each rule line of the file at `path` that cannot
// mean what it looks like: one holding a forward slash (only the backslash separates names),
// one holding "*" or "?" (no wildcards: they match only themselves), one whose name starts or
// ends in blanks or tabs (they are part of the name) and one made of backslashes only (it
// excludes nothing). `lines` are the file's lines as ReadRules gives them.
std::vector<std::string> RuleWarnings(const std::u16string& path,
                                      const std::vector<std::u16string>& lines);

// Whether a line carries a rule at all: an empty line or a line of one backslash does not.
bool IsRuleLine(const std::u16string& line);

// Takes one rule line apart. A line that is no rule line (see `IsRuleLine`) gives a rule with
// an empty name, which matches nothing.
ParsedRule ParseRule(const std::u16string& line);

// Splits rule text at every backslash: the piece before the first backslash and the pieces
// between two backslashes are kept even when empty; the piece after the last backslash only
// when it is not empty. Text without a backslash gives itself as the one piece, so the result
// always holds at least one piece.
std::vector<std::u16string> SplitRulePath(const std::u16string& text);

}  // namespace tessaleaf
