/*
 * Compares names and turns them back into UTF-16 whichever way they are stored, one byte or two
 * per unit. The public functions look at the width flag, cast the untyped pointer to match and
 * hand over to the templates CompareUnits and EqualUnits, which work on unit values. Names of
 * different widths are thus compared without making a string.
 */
#include "scan/scanned_name.h"

#include <algorithm>

namespace tessaleaf {
namespace {

// The order of `CompareNames` on two runs of units of any width.
template <typename A, typename B>
int CompareUnits(const A* a, std::size_t aSize, const B* b, std::size_t bSize) {
  const std::size_t common = std::min(aSize, bSize);
  for (std::size_t i = 0; i < common; ++i) {
    // The cast makes units from 0x8000 up negative: 0xFF21 becomes -223 and orders before 'A', 65.
    // One-byte units stay 0 to 255, so both widths give one order.
    const auto x = static_cast<std::int16_t>(a[i]);
    const auto y = static_cast<std::int16_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // All common units are equal, so length decides: "ab" against "abc" gives -1.
  if (aSize == bSize) return 0;
  return aSize < bSize ? -1 : 1;
}

// Takes one size for both sides, so callers compare the sizes first; a shorter side would be read
// past its end.
template <typename A, typename B>
bool EqualUnits(const A* a, const B* b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<char16_t>(a[i]) != static_cast<char16_t>(b[i])) return false;
  }
  return true;
}

}  // namespace

std::u16string ScannedName::text() const {
  std::u16string out;
  appendTo(out);
  return out;
}

void ScannedName::appendTo(std::u16string& out) const {
  if (wide_) {
    out.append(static_cast<const char16_t*>(units_), size_);
    return;
  }
  const auto* units = static_cast<const std::uint8_t*>(units_);
  // The iterator form of append widens each byte to one unit: 0xE9 becomes 0x00E9.
  out.append(units, units + size_);
}

bool operator==(const ScannedName& a, const ScannedName& b) {
  if (a.size_ != b.size_) return false;
  // Only the pointer that fits the name's width flag is read; the other cast is made but left
  // unused.
  const auto* aNarrow = static_cast<const std::uint8_t*>(a.units_);
  const auto* bNarrow = static_cast<const std::uint8_t*>(b.units_);
  const auto* aWide = static_cast<const char16_t*>(a.units_);
  const auto* bWide = static_cast<const char16_t*>(b.units_);
  if (a.wide_)
    return b.wide_ ? EqualUnits(aWide, bWide, a.size_) : EqualUnits(aWide, bNarrow, a.size_);
  return b.wide_ ? EqualUnits(aNarrow, bWide, a.size_) : EqualUnits(aNarrow, bNarrow, a.size_);
}

bool operator==(const ScannedName& a, std::u16string_view b) {
  if (a.size_ != b.size()) return false;
  if (a.wide_) return EqualUnits(static_cast<const char16_t*>(a.units_), b.data(), b.size());
  return EqualUnits(static_cast<const std::uint8_t*>(a.units_), b.data(), b.size());
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
  return CompareUnits(a.data(), a.size(), b.data(), b.size());
}

int CompareNames(const ScannedName& a, const ScannedName& b) {
  const auto* aNarrow = static_cast<const std::uint8_t*>(a.units_);
  const auto* bNarrow = static_cast<const std::uint8_t*>(b.units_);
  const auto* aWide = static_cast<const char16_t*>(a.units_);
  const auto* bWide = static_cast<const char16_t*>(b.units_);
  if (a.wide_) {
    return b.wide_ ? CompareUnits(aWide, a.size_, bWide, b.size_)
                   : CompareUnits(aWide, a.size_, bNarrow, b.size_);
  }
  return b.wide_ ? CompareUnits(aNarrow, a.size_, bWide, b.size_)
                 : CompareUnits(aNarrow, a.size_, bNarrow, b.size_);
}

int CompareNames(const ScannedName& a, std::u16string_view b) {
  // The view always has two-byte units, so only the width of `a` makes a choice here.
  if (a.wide_)
    return CompareUnits(static_cast<const char16_t*>(a.units_), a.size_, b.data(), b.size());
  return CompareUnits(static_cast<const std::uint8_t*>(a.units_), a.size_, b.data(), b.size());
}

}  // namespace tessaleaf
