#include "cli/folder_overlap.h"

#include <gtest/gtest.h>

#include <string>

#include "paths/text.h"

namespace tessaleaf {
namespace {

struct OverlapCase {
  const char* source;
  const char* destination;
  FolderOverlap overlap;
};

// Shared leading characters are not enough: C:\data and C:\data2 are apart because data and data2
// differ as components. A separator at the end adds no component, and / separates like \, so
// /home/me/data/ is the same folder as \home\me\data.
TEST(FindOverlapTest, ComparesWholeComponents) {
  const OverlapCase cases[] = {
      {R"(\\?\C:\data)", R"(\\?\D:\backup)", FolderOverlap::Apart},
      {R"(\\?\C:\data)", R"(\\?\C:\data2)", FolderOverlap::Apart},
      {R"(\\?\C:\data2)", R"(\\?\C:\data)", FolderOverlap::Apart},
      {R"(\\?\C:\data)", R"(\\?\C:\dat)", FolderOverlap::Apart},
      {R"(\\?\C:\data)", R"(\\?\C:\Data)", FolderOverlap::Apart},  // resolved paths keep case
      {R"(\\?\C:\data)", R"(\\?\C:\data)", FolderOverlap::SameFolder},
      {R"(\\?\C:\data\)", R"(\\?\C:\data)", FolderOverlap::SameFolder},
      {R"(\\?\C:\data)", R"(\\?\C:\data\backup)", FolderOverlap::DestinationInsideSource},
      {R"(\\?\C:\data)", R"(\\?\C:\data\a\b)", FolderOverlap::DestinationInsideSource},
      {R"(\\?\C:\)", R"(\\?\C:\backup)", FolderOverlap::DestinationInsideSource},
      {R"(\\?\C:\data\photos)", R"(\\?\C:\data)", FolderOverlap::SourceInsideDestination},
      {R"(\\?\C:\data)", R"(\\?\C:\)", FolderOverlap::SourceInsideDestination},
      {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share\b)",
       FolderOverlap::DestinationInsideSource},
      {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share2)", FolderOverlap::Apart},
      {R"(\\?\\home\me\data)", R"(\\?\\home\me\data\store)",
       FolderOverlap::DestinationInsideSource},
      {R"(\\?\/home/me/data)", R"(\\?\/home/me/data/store)",
       FolderOverlap::DestinationInsideSource},
      {R"(\\?\/home/me/data)", R"(\\?\/home/me/data2)", FolderOverlap::Apart},
      {R"(\\?\/home/me/data/)", R"(\\?\\home\me\data)", FolderOverlap::SameFolder},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " / " + c.destination);
    EXPECT_EQ(FindOverlap(AsciiToUtf16(c.source), AsciiToUtf16(c.destination)), c.overlap);
  }
}

// The rule is what remains of the inner path after the outer one, with a backslash in front to
// anchor it and one behind to limit it to folders: C:\data and C:\data\a b\store give \a b\store\.
TEST(RuleExcludingInnerFolderTest, IsAnAnchoredFolderRuleForThePathBetween) {
  EXPECT_EQ(RuleExcludingInnerFolder(uR"(\\?\C:\data)", uR"(\\?\C:\data\backup)"),
            uR"(\backup\)");
  EXPECT_EQ(RuleExcludingInnerFolder(uR"(\\?\C:\data\)", uR"(\\?\C:\data\a b\store)"),
            uR"(\a b\store\)");
  EXPECT_EQ(RuleExcludingInnerFolder(uR"(\\?\C:\)", uR"(\\?\C:\backup)"), uR"(\backup\)");
  EXPECT_EQ(RuleExcludingInnerFolder(u"\\\\?\\\\home\\me", u"\\\\?\\\\home\\me\\\u00e9t\u00e9"),
            u"\\\u00e9t\u00e9\\");
  // Slashes in the paths come out as backslashes, because a slash in a rule would be part of a
  // name.
  EXPECT_EQ(RuleExcludingInnerFolder(u"\\\\?\\/home/me", u"\\\\?\\/home/me/a/b"), u"\\a\\b\\");
}

}  // namespace
}  // namespace tessaleaf
