#include "scan/directory.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

struct OrderCase {
  std::u16string a;
  std::u16string b;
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
    EXPECT_EQ(CompareNames(c.b, c.a), -c.order);
  }
}

EntryInfo File(std::u16string name) { return EntryInfo{std::move(name), 0x20, EntryNote::None, 0, 1}; }
EntryInfo Folder(std::u16string name) {
  return EntryInfo{std::move(name), kAttributeDirectory, EntryNote::None, 0, 0};
}

std::vector<std::u16string> NamesOf(std::span<const EntryInfo> entries) {
  std::vector<std::u16string> names;
  for (const EntryInfo& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(DirectoryTest, SplitsFilesFromFoldersAndSortsEachByCompareNames) {
  const Directory directory(
      u"docs", {File(u"b"), Folder(u"y"), File(u"a"), Folder(u"X"), File(u"Z"), File(u"\uAC00x"),
                EntryInfo{u"link", kAttributeDirectory | 0x400, EntryNote::None, 0, 0}});
  EXPECT_EQ(directory.name(), u"docs");
  EXPECT_EQ(NamesOf(directory.files()),
            (std::vector<std::u16string>{u"\uAC00x", u"Z", u"a", u"b"}));
  EXPECT_EQ(NamesOf(directory.folders()), (std::vector<std::u16string>{u"X", u"link", u"y"}));
}

TEST(DirectoryTest, KeepsEachEntrysData) {
  const Directory directory(u"", {EntryInfo{u"f", 0x21, EntryNote::None, 1234, 99}});
  ASSERT_EQ(directory.files().size(), 1u);
  EXPECT_EQ(directory.files()[0].attributes, 0x21u);
  EXPECT_EQ(directory.files()[0].lastWriteTime, FileTime{1234});
  EXPECT_EQ(directory.files()[0].size, 99u);
  EXPECT_TRUE(directory.folders().empty());
}

}  // namespace
}  // namespace tessaleaf
