#include "store/carried_hashes.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaleaf {
namespace {

CarriedHashes Sample() {
  CarriedHashes carried;
  carried.asOf = Timestamp{2026, 11, 1, 1, 0, 0, 60};
  carried.files[u"\\docs\\a.txt"] = CarriedHash{1204, HashOf("a"), "2026-10-02T010000+0100"};
  // A name no line may split: a TAB, a "%" and a lone surrogate.
  carried.files[std::u16string(u"\\odd\t%") + char16_t{0xD800}] =
      CarriedHash{0, HashOf(""), "2026-10-03T010000+0100"};
  return carried;
}

TEST(CarriedHashesTest, WhatIsWrittenReadsBack) {
  const CarriedHashes sample = Sample();
  const std::optional<CarriedHashes> read = ParseCarriedHashes(FormatCarriedHashes(sample));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->asOf.has_value());
  EXPECT_EQ(read->asOf->toString(), "2026-11-01T010000+0100");
  ASSERT_EQ(read->files.size(), sample.files.size());
  for (const auto& [path, file] : sample.files) {
    const auto found = read->files.find(path);
    ASSERT_NE(found, read->files.end());
    EXPECT_EQ(found->second.size, file.size);
    EXPECT_EQ(found->second.hash, file.hash);
    EXPECT_EQ(found->second.writer, file.writer);
  }
}

// Whatever a cut or a damaged sector leaves, the file is never trusted: every shorter file
// and every file with one byte changed is refused.
TEST(CarriedHashesTest, ACutOrAChangedByteIsRefused) {
  const std::string whole = FormatCarriedHashes(Sample());
  for (std::size_t length = 0; length < whole.size(); ++length) {
    EXPECT_FALSE(ParseCarriedHashes(whole.substr(0, length)).has_value()) << length;
  }
  for (std::size_t at = 0; at < whole.size(); ++at) {
    std::string changed = whole;
    changed[at] = static_cast<char>(changed[at] ^ 0x04);
    EXPECT_FALSE(ParseCarriedHashes(changed).has_value()) << at;
  }
}

}  // namespace
}  // namespace tessaleaf
