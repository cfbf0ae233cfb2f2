// A name as a snapshot keeps it, and the one order of names the scan and the comparison agree on.
//
// A snapshot holds every name of two trees at once, so it keeps them compactly: the names of a
// folder whose every UTF-16 unit is below 0x100 (most folders: ASCII and Latin-1 text) take one
// byte per unit, the unit's value; the names of any other folder take two. The text is the
// same UTF-16 either way; only its storage differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaleaf {

// A view of a name in a snapshot's storage (see ListingArena): valid as long as the snapshot.
class ScannedName {
 public:
  ScannedName() = default;
  // `size` units of one byte each.
  static ScannedName Narrow(const std::uint8_t* units, std::size_t size) {
    return ScannedName(units, size, false);
  }
  // `size` units of two bytes each.
  static ScannedName Wide(const char16_t* units, std::size_t size) {
    return ScannedName(units, size, true);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char16_t operator[](std::size_t i) const {
    return wide_ ? static_cast<const char16_t*>(units_)[i]
                 : static_cast<const std::uint8_t*>(units_)[i];
  }
  // The name's UTF-16 text.
  std::u16string text() const;
  operator std::u16string() const { return text(); }
  // Appends the name's text to `out`.
  void appendTo(std::u16string& out) const;

  friend bool operator==(const ScannedName& a, const ScannedName& b);
  friend bool operator==(const ScannedName& a, std::u16string_view b);
  friend int CompareNames(const ScannedName& a, const ScannedName& b);
  friend int CompareNames(const ScannedName& a, std::u16string_view b);

 private:
  ScannedName(const void* units, std::size_t size, bool wide)
      : units_(units), size_(static_cast<std::uint32_t>(size)), wide_(wide) {}

  const void* units_ = nullptr;
  std::uint32_t size_ = 0;
  bool wide_ = false;
};

// -1, 0 or 1: names ordered by UTF-16 code unit taken as a signed 16-bit number, so units from
// 0x8000 up order before ASCII; no case folding; a prefix orders before the longer name.
// The sort of `Directory` and the merges of the comparison rely on this one order.
int CompareNames(std::u16string_view a, std::u16string_view b);
int CompareNames(const ScannedName& a, const ScannedName& b);
int CompareNames(const ScannedName& a, std::u16string_view b);

}  // namespace tessaleaf
