/*
 * Checks how file names are built from a prefix, a timestamp and an extension, and how they are
 * recognised and read back. Three patterns cover the combinations in use: both parts, prefix
 * alone, and neither. Formatting, matching and reading back are tested one by one and then as a
 * round trip, and the last test joins a formatted name to a folder path.
 */
#include "time/dated_path.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaleaf {
namespace {

// An empty prefix drops the "_" and an empty extension drops the ".", so kHistoryPattern's names
// are the bare timestamp text.
const NamePattern kLogPattern("log", "txt");
const NamePattern kLatestPattern("latest", "");
const NamePattern kHistoryPattern("", "");

// Dereferences the parse result directly, so the literal has to stay a valid timestamp text.
Timestamp SampleStamp() { return *Timestamp::parse("2019-03-07T142305+0100"); }

TEST(NamePatternTest, FormatsPrefixTimestampAndExtension) {
  EXPECT_EQ(kLogPattern.format(SampleStamp()), "log_2019-03-07T142305+0100.txt");
  EXPECT_EQ(kLatestPattern.format(SampleStamp()), "latest_2019-03-07T142305+0100");
  EXPECT_EQ(kHistoryPattern.format(SampleStamp()), SampleStamp().toString());
  EXPECT_EQ(NamePattern("", "bak").format(SampleStamp()), "2019-03-07T142305+0100.bak");
  EXPECT_EQ(kHistoryPattern.format(Timestamp()), "0-00-00T000000+0000");
}

TEST(NamePatternTest, MatchesOnlyNamesOfItsOwnKind) {
  struct Case {
    // A reference, so the table shares the namespace-level patterns, which outlive it.
    const NamePattern& pattern;
    const char* name;
    bool matches;
  };
  // A name matches when the pattern's lead and ending are both there and the text between them
  // parses as a timestamp. With "latest_latest_..." one lead is removed and the rest still starts
  // with letters, so the year fails to parse.
  const Case cases[] = {
      {kLogPattern, "log_2019-03-07T142305+0100.txt", true},
      {kLogPattern, "log_2019-03-07T142305+0100.TXT", false},  // case counts
      {kLogPattern, "LOG_2019-03-07T142305+0100.txt", false},
      {kLogPattern, "log_.txt", false},  // nothing between
      {kLogPattern, "log_2019-03-07T142305+0100.txt.bak", false},
      {kLogPattern, "log_2019-03-07T142305+0100", false},
      {kLogPattern, "2019-03-07T142305+0100.txt", false},
      {kLogPattern, "log", false},  // shorter than the lead
      {kLogPattern, ".txt", false},
      {kLogPattern, "", false},
      {kLatestPattern, "latest_2019-03-07T142305+0100", true},
      {kLatestPattern, "latest_2020-11-02T090500-0500", true},
      {kLatestPattern, "latest2019-03-07T142305+0100", false},  // no "_"
      {kLatestPattern, "latest_", false},
      {kLatestPattern, "latest_latest_2019-03-07T142305+0100", false},
      {kHistoryPattern, "2019-03-07T142305+0100", true},
      {kHistoryPattern, "0-00-00T000000+0000", true},  // left by an unfinished first run
      {kHistoryPattern, "latest_2019-03-07T142305+0100", false},
      {kHistoryPattern, "2019-03-07T142305+0100.txt", false},
      {kHistoryPattern, "2019-03-07T142305+0100 (2)", false},
      {kHistoryPattern, "2019-03-07T14ab05+0100", false},
      {kHistoryPattern, "desktop.ini", false},
      {kHistoryPattern, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern \"" << c.pattern.prefix << "\", \""
                                    << c.pattern.extension << "\", name " << c.name);
    // Starts as the wrong answer, so a call that throws fails the comparison too instead of
    // passing by luck.
    bool matched = !c.matches;
    EXPECT_NO_THROW(matched = c.pattern.matches(c.name));
    EXPECT_EQ(matched, c.matches);
  }
}

TEST(NamePatternTest, ReadsBackTheTimestampItFormatted) {
  const Timestamp stamps[] = {SampleStamp(), *Timestamp::parse("2020-11-02T090500-0500"),
                              *Timestamp::parse("2021-01-15T235959+0530"), Timestamp()};
  // The default stamp takes part as well: its zero month and day are not a real date, yet its text
  // must survive the trip.
  for (const NamePattern* pattern : {&kLogPattern, &kLatestPattern, &kHistoryPattern}) {
    for (const Timestamp& stamp : stamps) {
      const std::string name = pattern->format(stamp);
      SCOPED_TRACE(name);
      ASSERT_TRUE(pattern->matches(name));
      // Text and ticks are both compared because equal ticks alone would not prove an equal
      // offset: 14:23:05+0100 and 13:23:05+0000 are the same moment.
      EXPECT_EQ(pattern->timestampOf(name).toString(), stamp.toString());
      EXPECT_EQ(pattern->timestampOf(name).toUtcTicks(), stamp.toUtcTicks());
    }
  }
}

// The fallback equals what a name carrying the all-zero timestamp gives, so a caller has to use
// matches() to tell the two apart.
TEST(NamePatternTest, TimestampOfANameThatDoesNotMatchIsAllZero) {
  EXPECT_EQ(kLogPattern.timestampOf("log_2019-03-07T142305+0100.TXT").toString(),
            Timestamp().toString());
  EXPECT_EQ(kHistoryPattern.timestampOf("desktop.ini").toString(), Timestamp().toString());
}

TEST(DatedPathTest, PathJoinsTheFolderAndTheFormattedName) {
  // With the escapes resolved, the folder is \\?\D:\backup, and the join has to add one separator
  // before the name.
  const DatedPath mirror(SampleStamp(), kLatestPattern, u"\\\\?\\D:\\backup");
  EXPECT_EQ(mirror.path(), u"\\\\?\\D:\\backup\\latest_2019-03-07T142305+0100");

  const DatedPath log(SampleStamp(), kLogPattern, u"\\\\?\\D:\\backup\\logs");
  EXPECT_EQ(log.path(), u"\\\\?\\D:\\backup\\logs\\log_2019-03-07T142305+0100.txt");

  // A drive root already ends with its separator; the path gets no second one.
  const DatedPath atRoot(SampleStamp(), kHistoryPattern, u"\\\\?\\D:\\");
  EXPECT_EQ(atRoot.path(), u"\\\\?\\D:\\2019-03-07T142305+0100");
}

}  // namespace
}  // namespace tessaleaf
