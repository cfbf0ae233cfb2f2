// The exclusion-rules file and the meaning of one rule line.
//
// A rule names an entry by its path of folder names, with the backslash as the only separator.
// A leading backslash anchors the rule at the scanned root; without it the rule designates
// matching entries at any depth. A trailing backslash restricts the rule to folders. Names are
// literal (no wildcards) and case-sensitive.
#pragma once

#include <string>
#include <vector>

namespace tessaleaf {

struct ParsedRule {
  bool anchored = false;                // the line starts with a backslash
  bool folderOnly = false;              // the line ends with a backslash
  std::u16string name;                  // the last component: the excluded entry's own name
  std::vector<std::u16string> parents;  // the folders leading to it, outermost first
};

// The rule lines of the UTF-8 file at `path` (a path as the user typed it), in file order.
// Lines end at a line feed; a carriage return just before it is not part of the line; a final
// line needs no line end. A UTF-8 byte-order mark at the start of the file is dropped. Lines
// are otherwise returned unchanged (no trimming, no skipping).
// A file that cannot be read gives an empty list. Bytes that are not valid UTF-8 raise
// std::range_error("bad conversion").
std::vector<std::u16string> ReadRules(const std::u16string& path);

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
