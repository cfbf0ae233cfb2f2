/*
 * Checks the narrowing of UTF-16 units to Windows-1252 bytes on a fixed list of samples, holding
 * both the stored table and ConsoleByteOf to the same expected byte.
 */
#include "paths/console_table.h"

#include <gtest/gtest.h>

#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

struct KnownByte {
  // One UTF-16 unit, not a whole character: a surrogate pair such as D83D DE00 is looked up as two
  // halves, each giving '?'.
  char16_t unit;
  unsigned char byte;
  const char* what;
};

// Values as WideCharToMultiByte(1252, 0, ...) gives them on Windows.
constexpr KnownByte kKnownBytes[] = {
    {u'A', 'A', "ASCII stands for itself"},
    {0x0000, 0x00, "NUL stands for itself"},
    {u'?', '?', "a question mark is one"},
    {0x00E9, 0xE9, "Latin-1 letter"},
    {0x00A0, 0xA0, "no-break space"},
    {0x20AC, 0x80, "euro sign, in the 0x80-0x9F block"},
    {0x2122, 0x99, "trade mark sign"},
    {0x0081, 0x81, "a C1 control that the code page keeps"},
    {0x0080, '?', "a C1 control that the code page has no byte for"},
    {0x0100, 'A', "best fit: A with macron"},
    {0x0110, 0xD0, "best fit: D with stroke becomes Eth"},
    {0xFF21, 'A', "best fit: fullwidth A"},
    {0x3000, ' ', "best fit: ideographic space"},
    {0x4E2D, '?', "CJK ideograph"},
    {0x0416, '?', "Cyrillic letter"},
    {0xD83D, '?', "high surrogate"},
    {0xDE00, '?', "low surrogate"},
    {0xFFFF, '?', "noncharacter"},
};

TEST(ConsoleTableTest, GivesTheCodePageByteOrQuestionMark) {
  for (const KnownByte& known : kKnownBytes) {
    SCOPED_TRACE(known.what);
    // Where char is signed, 0xE9 would compare as -23 against 233, so the result is made unsigned
    // first.
    EXPECT_EQ(static_cast<unsigned char>(ConsoleByteFromTable(known.unit)), known.byte);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(static_cast<unsigned char>(ConsoleByteOf(known.unit)), known.byte);
  }
}

}  // namespace
}  // namespace tessaleaf
