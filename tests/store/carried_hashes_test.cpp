#include "store/carried_hashes.h"

#include <gtest/gtest.h>

#include <string>

#include "store/record_reader.h"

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

// A file a run linked to the version it saved carries that version's hash, written by the run
// that linked it; the version itself left the mirror.
TEST(CarriedHashesTest, ALinkedFileCarriesTheHashOfItsSavedVersion) {
  CarriedHashes carried = Sample();
  RunRecord record;
  RecordedAction save{1, RecordedKind::Save, u"\\docs", RecordedEnd::Done, true};
  RecordedAction add{2, RecordedKind::Add, u"\\papers", RecordedEnd::Done, true};
  add.links = {RecordedLink{u"\\papers\\a.txt", u"\\docs\\a.txt", true},
               RecordedLink{u"\\papers\\b.txt", u"\\docs\\never-vouched.txt", true}};
  record.actions = {save, add};
  const Timestamp run{2026, 11, 2, 1, 0, 0, 60};

  FoldRecord(record, run, carried);

  EXPECT_FALSE(carried.files.contains(u"\\docs\\a.txt"));
  EXPECT_FALSE(carried.files.contains(u"\\papers\\b.txt"));
  ASSERT_TRUE(carried.files.contains(u"\\papers\\a.txt"));
  const CarriedHash& linked = carried.files.at(u"\\papers\\a.txt");
  EXPECT_EQ(linked.hash, HashOf("a"));
  EXPECT_EQ(linked.size, 1204u);
  EXPECT_EQ(linked.writer, run.toString());
}

}  // namespace
}  // namespace tessaleaf
