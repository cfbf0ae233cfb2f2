// Provisional table: ASCII, Latin-1 and the 0x80-0x9F block of Windows-1252. To be replaced
// by the table read off WideCharToMultiByte under Wine.
#include "paths/console_table.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tessaleaf {
namespace {

constexpr std::array<std::pair<char16_t, unsigned char>, 27> kHighBlock = {{
    {0x0152, 0x8C}, {0x0153, 0x9C}, {0x0160, 0x8A}, {0x0161, 0x9A}, {0x0178, 0x9F},
    {0x017D, 0x8E}, {0x017E, 0x9E}, {0x0192, 0x83}, {0x02C6, 0x88}, {0x02DC, 0x98},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201A, 0x82},
    {0x201C, 0x93}, {0x201D, 0x94}, {0x201E, 0x84}, {0x2020, 0x86}, {0x2021, 0x87},
    {0x2022, 0x95}, {0x2026, 0x85}, {0x2030, 0x89}, {0x2039, 0x8B}, {0x203A, 0x9B},
    {0x20AC, 0x80}, {0x2122, 0x99},
}};

}  // namespace

char ConsoleByteFromTable(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
  auto found = std::lower_bound(kHighBlock.begin(), kHighBlock.end(), unit,
                                [](const auto& entry, char16_t u) { return entry.first < u; });
  if (found != kHighBlock.end() && found->first == unit) return static_cast<char>(found->second);
  return '?';
}

}  // namespace tessaleaf
