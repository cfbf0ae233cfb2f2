/*
 * Checks how the entries of a folder are packed into an arena and read back: names compare by
 * signed 16-bit units, entries are split into files and folders, and each list is sorted and
 * searched by name. Small helpers build the raw entries and turn a packed list back into plain
 * names, so that expectations read as strings. In each test the arena is declared before the
 * directories packed into it and so outlives them.
 */
#include "scan/directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

struct OrderCase {
  std::u16string a;
  std::u16string b;
  // Compared for equality, so CompareNames must return exactly -1, 0 or 1 and not just a value of
  // the right sign.
  int order;
};

TEST(CompareNamesTest, OrdersBySignedCodeUnitsWithoutFoldingCase) {
  const OrderCase cases[] = {
      {u"a", u"a", 0},
      {u"", u"", 0},
      {u"a", u"b", -1},
      {u"b", u"a", 1},
      {u"Z", u"a", -1},     // upper case before lower case, no folding
      {u"ab", u"abc", -1},  // a prefix first
      {u"abc", u"ab", 1},
      {u"", u"a", -1},
      {u"\uAC00", u"A", -1},  // units from 0x8000 up are negative
      {u"\uFFFF", u"\u7FFF", -1},
      {u"\u7FFF", u"\u8000", 1},
      {u"a\uAC00", u"a!", -1},
      {u"\U0001F600", u"\uE000", -1},  // a surrogate (0xD83D) is below 0xE000 as well
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(CompareNames(c.a, c.b), c.order);
    // Swapping the arguments must flip the sign; a comparison that failed this could not be used
    // for sorting or searching.
    EXPECT_EQ(CompareNames(c.b, c.a), -c.order);
  }
}

// Has no directory bit among its attributes, which is what makes Pack put it among the files.
EntryInfo File(std::u16string name) {
  return EntryInfo{std::move(name), 0x20, EntryNote::None, 0, 1};
}
EntryInfo Folder(std::u16string name) {
  return EntryInfo{std::move(name), kAttributeDirectory, EntryNote::None, 0, 0};
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
std::vector<std::u16string> NamesOf(const EntryList& entries) {
  std::vector<std::u16string> names;
  for (const ScannedEntry& entry : entries) names.push_back(entry.name.text());
  return names;
}

TEST(DirectoryTest, SplitsFilesFromFoldersAndSortsEachByCompareNames) {
  ListingArena arena;
  // The entries come in mixed order. The last one has a further attribute bit beside the directory
  // bit and must still land among the folders.
  const Directory directory = Directory::Pack(
      arena, Directory::PackName(arena, u"docs"),
      {File(u"b"), Folder(u"y"), File(u"a"), Folder(u"X"), File(u"Z"), File(u"\uAC00x"),
       EntryInfo{u"link", kAttributeDirectory | 0x400, EntryNote::None, 0, 0}});
  EXPECT_EQ(directory.name(), u"docs");
  // 0xAC00 read as a signed unit is -21504, so that name sorts before Z (90), a (97) and b (98).
  EXPECT_EQ(NamesOf(directory.files()),
            (std::vector<std::u16string>{u"\uAC00x", u"Z", u"a", u"b"}));
  EXPECT_EQ(NamesOf(directory.folders()), (std::vector<std::u16string>{u"X", u"link", u"y"}));
}

TEST(DirectoryTest, KeepsEachEntrysData) {
  ListingArena arena;
  const Directory directory =
      Directory::Pack(arena, {}, {EntryInfo{u"f", 0x21, EntryNote::None, 1234, 99}});
  ASSERT_EQ(directory.files().size(), 1u);
  EXPECT_EQ(directory.files()[0].attributes, 0x21u);
  EXPECT_EQ(directory.files()[0].lastWriteTime, FileTime{1234});
  EXPECT_EQ(directory.files()[0].size, 99u);
  EXPECT_TRUE(directory.folders().empty());
}

// Names whose every unit is below 0x100 are kept one byte a unit, others two, a folder at a
// time: the text, the order and the look-ups are the same either way, and between folders kept
// each way.
TEST(DirectoryTest, NamesReadTheSameWhicheverWayTheyAreKept) {
  // The highest unit here is 0xFF, the last that fits in one byte.
  const std::vector<std::u16string> narrow = {u"",       u"a",  u"caf\u00E9",
                                              u"\u00FF", u"Zz", u"\u0080x"};
  // One unit above 0xFF is enough to widen the whole folder, so "a" and U+00FF are kept in two
  // bytes here and in one byte above. Having them in both lists gives equal names across the two
  // forms.
  const std::vector<std::u16string> wide = {u"\u0100", u"caf\u00E9\u0301", u"\uAC00",
                                            u"a",      u"\U0001F600",      u"\u00FF"};
  ListingArena arena;
  const auto pack = [&](const std::vector<std::u16string>& names) {
    std::vector<EntryInfo> entries;
    for (const std::u16string& name : names) entries.push_back(File(name));
    return Directory::Pack(arena, {}, entries);
  };
  const Directory narrowFolder = pack(narrow);
  const Directory wideFolder = pack(wide);
  std::vector<std::u16string> all = narrow;
  all.insert(all.end(), wide.begin(), wide.end());
  std::vector<ScannedEntry> kept;
  for (const ScannedEntry& entry : narrowFolder.files()) kept.push_back(entry);
  for (const ScannedEntry& entry : wideFolder.files()) kept.push_back(entry);
  ASSERT_EQ(kept.size(), all.size());
  for (const ScannedEntry& a : kept) {
    const std::u16string text = a.name.text();
    EXPECT_EQ(a.name.size(), text.size());
    EXPECT_TRUE(a.name == text);
    // Pairs each of the twelve entries with all twelve, itself included, so both orders and both
    // mixtures of widths are compared. The plain strings give the expected answer.
    for (const ScannedEntry& b : kept) {
      SCOPED_TRACE(ToUtf8(text) + " / " + ToUtf8(b.name.text()));
      EXPECT_EQ(CompareNames(a.name, b.name), CompareNames(text, b.name.text()));
      EXPECT_EQ(CompareNames(a.name, b.name.text()), CompareNames(text, b.name.text()));
      EXPECT_EQ(a.name == b.name, text == b.name.text());
    }
  }
  for (const std::u16string& name : narrow) {
    const std::optional<ScannedEntry> found = narrowFolder.files().find(name);
    ASSERT_TRUE(found.has_value()) << ToUtf8(name);
    EXPECT_EQ(found->name.text(), name);
  }
  for (const std::u16string& name : wide) EXPECT_TRUE(wideFolder.files().find(name).has_value());
  // This unit does not fit in one byte, so no name in the narrow folder can equal it. The two
  // look-ups after it try a prefix of a kept name and a kept name doubled: only a match over the
  // full length counts.
  EXPECT_FALSE(narrowFolder.files().find(u"\u0100").has_value());
  EXPECT_FALSE(narrowFolder.files().find(u"caf").has_value());
  EXPECT_FALSE(wideFolder.files().find(u"\uAC00\uAC00").has_value());
}

}  // namespace
}  // namespace tessaleaf
