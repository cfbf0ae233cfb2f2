// The stored table must agree with the real conversion, which only Windows (or Wine) has.
#include <gtest/gtest.h>

#include "paths/console_table.h"
#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

TEST(ConsoleTableWindowsTest, AgreesWithTheSystemForEveryUnit) {
  int mismatches = 0;
  for (unsigned value = 0; value <= 0xFFFF; ++value) {
    const auto unit = static_cast<char16_t>(value);
    const auto real = static_cast<unsigned char>(ConsoleByteOf(unit));
    const auto stored = static_cast<unsigned char>(ConsoleByteFromTable(unit));
    if (real != stored && ++mismatches <= 20) {
      ADD_FAILURE() << std::hex << "U+" << value << ": system gives 0x" << unsigned{real}
                    << ", table gives 0x" << unsigned{stored};
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tessaleaf
