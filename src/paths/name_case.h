// Names as a case-insensitive file system sees them: every Windows volume, FAT and exFAT
// everywhere, and case-folding folders on Linux take names that differ only in letter case
// for one entry.
#pragma once

#include <string>
#include <string_view>

namespace tessaleaf {

// How a file system matches names.
enum class NameCase {
  Sensitive,    // names equal code unit for code unit
  Insensitive,  // names equal once folded with `FoldCase`
};

// `name` with every lower-case letter made upper case, one UTF-16 unit at a time, as the
// upcase tables of NTFS and exFAT do: Latin (ASCII, Latin-1, Latin Extended-A), Greek,
// Cyrillic, Armenian and full-width Latin letters. Other units stay as they are.
std::u16string FoldCase(std::u16string_view name);
// One unit of `FoldCase`.
char16_t FoldUnit(char16_t unit);

// Whether `a` and `b` name the same entry under `nameCase`.
bool SameName(std::u16string_view a, std::u16string_view b, NameCase nameCase);

}  // namespace tessaleaf
