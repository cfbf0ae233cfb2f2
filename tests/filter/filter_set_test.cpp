/*
 * Checks which files and folders a list of exclusion rules keeps out. BuildFilterSet turns rule
 * lines into two lists of filters, one for folder-only rules and one for the rest, and isExcluded
 * is then asked about a name, its kind and its parent folders. The table tests go through Check,
 * which tries both entries that must be excluded and entries that must be kept; the others look at
 * the built lists or compare two sets.
 */
#include "filter/filter_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths/text.h"

namespace tessaleaf {
namespace {

using Names = std::vector<std::u16string>;

enum class Kind { File, Folder };

// The parents run from the root downwards, without the root itself: {a, b} with the name c stands
// for a\b\c, and an empty list means that the entry lies directly in the root.
struct Entry {
  Names parents;
  std::u16string name;
  Kind kind;
};

std::string Describe(const Entry& entry) {
  std::string text;
  for (const std::u16string& parent : entry.parents) text += ToUtf8(parent) + "\\";
  return text + ToUtf8(entry.name) + (entry.kind == Kind::Folder ? " (folder)" : " (file)");
}

// Both lists are judged against the same rule set. The kept entries matter as much as the excluded
// ones, since a filter that matched too much would pass on the excluded list alone.
struct RuleCase {
  Names rules;
  std::vector<Entry> excluded;
  std::vector<Entry> kept;
};

// Uses non-fatal expectations, so one wrong entry does not hide the others; Describe tells them
// apart in the output.
void Check(const RuleCase& c) {
  const FilterSet set = BuildFilterSet(c.rules);
  for (const Entry& entry : c.excluded) {
    EXPECT_TRUE(set.isExcluded(entry.name, entry.kind == Kind::Folder, entry.parents))
        << Describe(entry) << " should be excluded";
  }
  for (const Entry& entry : c.kept) {
    EXPECT_FALSE(set.isExcluded(entry.name, entry.kind == Kind::Folder, entry.parents))
        << Describe(entry) << " should be kept";
  }
}

TEST(FilterSetTest, NoRulesExcludeNothing) {
  const FilterSet set = BuildFilterSet({});
  EXPECT_TRUE(set.filters.empty());
  EXPECT_TRUE(set.folderFilters.empty());
  EXPECT_FALSE(set.isExcluded(u"a", true, {}));
  // An empty name is a valid question too and is simply not excluded.
  EXPECT_FALSE(set.isExcluded(u"", false, {u"x"}));
}

TEST(FilterSetTest, AnchoredRulesDesignateOnePlace) {
  // Names are compared exactly, including case, blanks at the end and the character *. An empty
  // piece is no wildcard either: \a\\b excludes neither a\b nor a\x\b. Without a closing backslash
  // a rule covers files and folders alike; with one, only folders.
  const RuleCase cases[] = {
      {{u"\\a"},
       {{{}, u"a", Kind::File}, {{}, u"a", Kind::Folder}},
       {{{u"x"}, u"a", Kind::File}, {{}, u"ab", Kind::File}, {{}, u"A", Kind::File}}},
      {{u"\\a\\"}, {{{}, u"a", Kind::Folder}}, {{{}, u"a", Kind::File}}},
      {{u"\\a\\b\\"},
       {{{u"a"}, u"b", Kind::Folder}},
       {{{u"a"}, u"b", Kind::File},
        {{}, u"b", Kind::Folder},
        {{u"a", u"x"}, u"b", Kind::Folder},
        {{u"x", u"a"}, u"b", Kind::Folder}}},
      {{u"\\Temp"}, {}, {{{}, u"temp", Kind::Folder}, {{}, u"TEMP", Kind::File}}},
      {{u"\\build  "}, {{{}, u"build  ", Kind::File}}, {{{}, u"build", Kind::File}}},
      {{u"\\a\\\\b"}, {}, {{{u"a"}, u"b", Kind::File}, {{u"a", u"x"}, u"b", Kind::File}}},
      {{u"*.tmp"}, {{{}, u"*.tmp", Kind::File}}, {{{}, u"x.tmp", Kind::File}}},
  };
  for (const RuleCase& c : cases) {
    // Takes the first rule as the label, so each case needs at least one.
    SCOPED_TRACE(ToUtf8(c.rules.front()));
    Check(c);
  }
}

// Rules without a leading backslash apply at any depth: below the root as at the root.
TEST(FilterSetTest, UnanchoredRulesMatchTheNameUnderItsNearestFoldersAnywhere) {
  // Parents in a rule must be the nearest folders, in order and without gaps: a\b\c matches
  // x\a\b\c but not a\x\b\c. Thumbs.db does not itself match Thumbs.db\x, because the rule is
  // compared with the entry's own name.
  const RuleCase cases[] = {
      {{u"Thumbs.db"},
       {{{}, u"Thumbs.db", Kind::File},
        {{u"a", u"b"}, u"Thumbs.db", Kind::File},
        {{u"a"}, u"Thumbs.db", Kind::Folder}},
       {{{u"Thumbs.db"}, u"x", Kind::File}, {{}, u"thumbs.db", Kind::File}}},
      {{u"cache\\"},
       {{{}, u"cache", Kind::Folder}, {{u"a", u"b"}, u"cache", Kind::Folder}},
       {{{u"a"}, u"cache", Kind::File}}},
      {{u"tmp\\old.log"},
       {{{u"tmp"}, u"old.log", Kind::File}, {{u"a", u"b", u"tmp"}, u"old.log", Kind::File}},
       {{{}, u"old.log", Kind::File},
        {{u"tmp", u"a"}, u"old.log", Kind::File},
        {{u"xtmp"}, u"old.log", Kind::File}}},
      {{u"a\\b\\c"},
       {{{u"a", u"b"}, u"c", Kind::File}, {{u"x", u"a", u"b"}, u"c", Kind::File}},
       {{{u"b"}, u"c", Kind::File}, {{u"a", u"x", u"b"}, u"c", Kind::File}}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.rules.front()));
    Check(c);
  }
}

TEST(FilterSetTest, SortsFolderOnlyRulesApartInRuleOrder) {
  const FilterSet set = BuildFilterSet({u"\\a", u"b\\", u"\\c\\d\\", u"e"});
  // The sizes are asserted fatally because the lines below index into both lists.
  ASSERT_EQ(set.filters.size(), 2u);
  ASSERT_EQ(set.folderFilters.size(), 2u);
  EXPECT_NE(dynamic_cast<RootFilter*>(set.filters[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<LeafFilter*>(set.filters[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<LeafFilter*>(set.folderFilters[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<RootFilter*>(set.folderFilters[1].get()), nullptr);
  EXPECT_EQ(set.folderFilters[1]->isFolderOnly(), 1);
  EXPECT_EQ(set.filters[0]->isFolderOnly(), 0);
  EXPECT_TRUE(set.folderFilters[1]->matches(u"d", {u"c"}));
}

TEST(FilterSetTest, LinesWithoutARuleAreSkipped) {
  // An empty line and a lone backslash yield no filter, and they do not stop the rule after them
  // from taking effect.
  const FilterSet set = BuildFilterSet({u"", u"\\", u"\\a"});
  EXPECT_EQ(set.filters.size() + set.folderFilters.size(), 1u);
  EXPECT_TRUE(set.isExcluded(u"a", false, {}));
}

TEST(FilterSetTest, OrderAndRepetitionOfRulesDoNotChangeTheAnswer) {
  const std::vector<Entry> entries = {{{}, u"a", Kind::File},     {{}, u"a", Kind::Folder},
                                      {{u"a"}, u"b", Kind::File}, {{u"x"}, u"c", Kind::Folder},
                                      {{u"x"}, u"c", Kind::File}, {{}, u"d", Kind::File}};
  const FilterSet forward = BuildFilterSet({u"\\a\\", u"\\a\\b", u"c\\"});
  // The same three rules reversed, with two of them repeated. Only agreement between the sets is
  // checked here, not which answer is right.
  const FilterSet backward = BuildFilterSet({u"c\\", u"\\a\\b", u"\\a\\", u"c\\", u"\\a\\"});
  for (const Entry& entry : entries) {
    const bool isFolder = entry.kind == Kind::Folder;
    EXPECT_EQ(forward.isExcluded(entry.name, isFolder, entry.parents),
              backward.isExcluded(entry.name, isFolder, entry.parents))
        << Describe(entry);
  }
}

}  // namespace
}  // namespace tessaleaf
