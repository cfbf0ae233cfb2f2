/*
 * Folds names to upper case through fixed ranges of UTF-16 units, so the result does not depend on
 * the locale. FoldUnit holds the whole mapping; FoldCase applies it to a copy, while SameName
 * folds both names unit by unit and builds no strings. Surrogates match no range, so characters
 * stored as pairs pass through unchanged.
 */
#include "paths/name_case.h"

namespace tessaleaf {
namespace {

bool Between(char16_t unit, char16_t first, char16_t last) { return unit >= first && unit <= last; }

// In ranges where upper and lower case alternate, the upper-case letter is the one whose
// parity is `upperParity`.
char16_t FoldPair(char16_t unit, unsigned upperParity) {
  // With parity 0, 0x101 becomes 0x100 and 0x100 stays; with parity 1, 0x13A becomes 0x139.
  return (unit & 1u) == upperParity ? unit : static_cast<char16_t>(unit - 1);
}

}  // namespace

char16_t FoldUnit(char16_t unit) {
  if (unit < 0x80) return Between(unit, u'a', u'z') ? unit - 0x20 : unit;
  if (Between(unit, 0xE0, 0xFE) && unit != 0xF7) return unit - 0x20;
  if (unit == 0xFF) return 0x178;
  if (Between(unit, 0x100, 0x137) || Between(unit, 0x14A, 0x177)) return FoldPair(unit, 0);
  if (Between(unit, 0x139, 0x148) || Between(unit, 0x179, 0x17E)) return FoldPair(unit, 1);
  // Final sigma 0x3C2 shares its capital with 0x3C3; subtracting 0x20 would give 0x3A2, which is
  // no letter.
  if (Between(unit, 0x3B1, 0x3CB)) return unit == 0x3C2 ? 0x3A3 : unit - 0x20;
  if (unit == 0x3AC) return 0x386;
  if (Between(unit, 0x3AD, 0x3AF)) return unit - 0x25;
  if (unit == 0x3CC) return 0x38C;
  if (Between(unit, 0x3CD, 0x3CE)) return unit - 0x3F;
  if (Between(unit, 0x430, 0x44F)) return unit - 0x20;
  if (Between(unit, 0x450, 0x45F)) return unit - 0x50;
  if (Between(unit, 0x460, 0x481) || Between(unit, 0x48A, 0x4BF) || Between(unit, 0x4D0, 0x52F)) {
    return FoldPair(unit, 0);
  }
  if (Between(unit, 0x4C1, 0x4CE)) return FoldPair(unit, 1);
  if (Between(unit, 0x561, 0x586)) return unit - 0x30;
  if (Between(unit, 0xFF41, 0xFF5A)) return unit - 0x20;
  return unit;
}

std::u16string FoldCase(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = FoldUnit(unit);
  return folded;
}

bool SameName(std::u16string_view a, std::u16string_view b, NameCase nameCase) {
  // Folding maps one unit to one unit, so names of different lengths can never match.
  if (nameCase == NameCase::Sensitive || a.size() != b.size()) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  }
  return true;
}

}  // namespace tessaleaf
