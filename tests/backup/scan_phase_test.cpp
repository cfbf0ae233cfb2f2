// Scanning (scan_phase.cpp): what each scan leaves out or cannot read, and the mirror's
// file system as the comparison then sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::Follows;
using testing::NamesIn;
using testing::Rounding;

using ScanPhaseTest = testing::BackupRunFixture;

// The store lies in a folder that is new to the mirror: copying that folder whole would copy
// the store into itself.
// The store in a folder of the source: only the store's own entries are left out of the scan,
// and the user's files beside them in that folder are backed up like any others.
TEST_F(ScanPhaseTest, ADestinationInsideTheSourceLeavesOutOnlyTheStoresOwnEntries) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\backups\\b.txt", "b");
  AddFile(temp.path(), u"src\\backups\\store\\mine.txt", "the user's own");
  const std::u16string store = temp.path(u"src\\backups\\store");
  const Settings inside = settings(temp.path(u"src"), store);
  for (const char* pass : {"first", "second"}) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(run(inside), RunOutcome::Completed);
    EXPECT_EQ(lines().front(),
              "Warning : the store lies inside the source, in \\backups\\store : only the "
              "store's own entries are left out of the backup, the rest of that folder is "
              "backed up");
  }
  // The second run finds nothing to do: the store it filled is not part of the source.
  EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
  const std::u16string mirrorPath = mirror(store);
  EXPECT_EQ(NamesIn(mirrorPath), (std::set<std::string>{"a.txt", "backups"}));
  EXPECT_EQ(NamesIn(mirrorPath + u"\\backups"), (std::set<std::string>{"b.txt", "store"}));
  EXPECT_EQ(NamesIn(mirrorPath + u"\\backups\\store"), std::set<std::string>{"mine.txt"});
}

TEST_F(ScanPhaseTest, ExcludedEntriesInsideANewFolderStayOutOfTheMirror) {
  testing::WriteTestFile(temp.path(u"rules.txt"), "\\docs\\draft.txt\ncache\\\n");
  AddFile(temp.path(), u"src\\docs\\draft.txt", "draft");
  AddFile(temp.path(), u"src\\docs\\final.txt", "final");
  AddFile(temp.path(), u"src\\docs\\cache\\c.txt", "c");
  AddFile(temp.path(), u"src\\docs\\deep\\cache\\c.txt", "c");
  AddFile(temp.path(), u"src\\docs\\deep\\d.txt", "d");
  AddFolder(temp.path(), u"src\\docs\\empty");
  Settings withRules = settings();
  withRules.exclusionFile = temp.path(u"rules.txt");
  EXPECT_EQ(run(withRules), RunOutcome::Completed);
  EXPECT_TRUE(Follows(lines(), "Executing : ", "ADD \\docs")) << console;
  EXPECT_EQ(NamesIn(mirror() + u"\\docs"), (std::set<std::string>{"deep", "empty", "final.txt"}));
  EXPECT_EQ(NamesIn(mirror() + u"\\docs\\deep"), std::set<std::string>{"d.txt"});
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\docs\\final.txt"), "final");

  // Nothing was copied that the next run would have to take out again.
  EXPECT_EQ(run(withRules), RunOutcome::Completed);
  EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
}

// Cloud files whose data is only online are left out by default, each named and counted, and
// the mirror keeps what it has of them; on request they are fetched like any other file.
TEST_F(ScanPhaseTest, FilesOnlyOnlineAreLeftOutAndCountedUnlessFetchingIsAsked) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\report.docx", "report");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  AddFile(temp.path(), u"src\\plan.docx", "plan");
  platform.onlineOnly(temp.path(u"src"), u".docx");

  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  const std::vector<std::string> output = lines();
  EXPECT_TRUE(Follows(output, "   SKIPPED ENTRY : \\plan.docx : only online",
                      "   SKIPPED ENTRY : \\report.docx : only online") ||
              Follows(output, "   SKIPPED ENTRY : \\report.docx : only online",
                      "   SKIPPED ENTRY : \\plan.docx : only online"))
      << console;
  // Among the last lines, before the totals, the failures and the "Done in" line.
  ASSERT_GE(output.size(), 4u);
  EXPECT_EQ(output[output.size() - 4],
            "Files only online left out : 2 (--fetch-online-only downloads and backs them up)");
  EXPECT_EQ(console.find("DELETE"), std::string::npos) << console;
  EXPECT_EQ(NamesIn(mirror()), (std::set<std::string>{"a.txt", "report.docx"}));

  Settings fetching = settings();
  fetching.fetchOnlineOnly = true;
  platform.onlineOnly(temp.path(u"src"), u".docx");
  EXPECT_EQ(run(fetching), RunOutcome::Completed);
  EXPECT_EQ(console.find("only online"), std::string::npos) << console;
  EXPECT_TRUE(Follows(lines(), "Executing : ", "ADD \\plan.docx")) << console;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\plan.docx"), "plan");
}

// A store inside a synced folder: the cloud client has freed the space of the mirror's files
// ("Free up space"), which leaves them online only. In the store such a file is present: a
// changed source file saves the mirror's copy into history, a file gone from the source leaves
// the mirror, and nothing says "only online" of the store.
TEST_F(ScanPhaseTest, FilesOnlyOnlineInTheStoreAreSavedAndRemovedLikeAnyOther) {
  AddFile(temp.path(), u"src\\a.txt", "first a");
  AddFile(temp.path(), u"src\\b.txt", "bee");
  AddFile(temp.path(), u"src\\c.txt", "sea");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  AddFile(temp.path(), u"src\\a.txt", "second a", testing::kTestFileTime + kTicksPerSecond);
  NativePlatform().removeFile(temp.path(u"src\\b.txt"));
  platform.onlineOnly(temp.path(u"dst"), u".txt", /*below=*/true);

  EXPECT_EQ(run(settings()), RunOutcome::Completed) << console;
  EXPECT_EQ(console.find("only online"), std::string::npos) << console;
  EXPECT_EQ(NamesIn(mirror()), (std::set<std::string>{"a.txt", "c.txt"})) << console;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "second a");
  const std::set<std::string> history = NamesIn(temp.path(u"dst\\history"));
  ASSERT_EQ(history.size(), 1u) << console;
  const std::u16string saved = temp.path(u"dst\\history\\" + FromUtf8(*history.begin()));
  EXPECT_EQ(NamesIn(saved), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(testing::ReadTestFile(saved + u"\\a.txt"), "first a");
  EXPECT_EQ(testing::ReadTestFile(saved + u"\\b.txt"), "bee");
}

TEST_F(ScanPhaseTest, AnUnreadableSourceFolderIsReportedAndItsMirrorKept) {
  AddFile(temp.path(), u"src\\docs\\a.txt", "a");
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  platform.refuseListing(temp.path(u"src\\docs"));

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  const std::vector<std::string> output = lines();
  ASSERT_GE(output.size(), 3u) << console;
  EXPECT_EQ(output[2], "   SCAN ERROR : \\docs : Access is denied.") << console;
  EXPECT_EQ(output[1].rfind("Scanning source... ", 0), 0u) << console;
  EXPECT_TRUE(Follows(output, "Executing : ", "Applying retention policy")) << console;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\docs\\a.txt"), "a");
}

// Only a source on a case-sensitive disk can hold both names.
TEST_F(ScanPhaseTest, NamesThatDifferOnlyInCaseAreBackedUpOnceOnAMirrorThatIgnoresCase) {
  platform.volumeTraits(VolumeTraits{1, NameCase::Insensitive});
  AddFile(temp.path(), u"src\\inc\\xt_CONNMARK.h", "upper");
  AddFile(temp.path(), u"src\\inc\\xt_connmark.h", "lower");
  AddFile(temp.path(), u"src\\inc\\Sub\\a.txt", "a");
  AddFile(temp.path(), u"src\\inc\\sub\\b.txt", "b");
  AddFile(temp.path(), u"src\\other.txt", "other");
  if (NamesIn(temp.path(u"src\\inc")).size() != 4) {
    GTEST_SKIP() << "the test's own disk ignores letter case";
  }
  const std::vector<std::string> clashes{
      "   NAME CLASH : \\inc\\sub cannot be kept beside \\inc\\Sub",
      "   NAME CLASH : \\inc\\xt_connmark.h cannot be kept beside \\inc\\xt_CONNMARK.h"};
  for (const char* pass : {"first", "second"}) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
    const std::vector<std::string> output = lines();
    ASSERT_GE(output.size(), 4u) << console;
    EXPECT_EQ(std::vector<std::string>(output.begin() + 2, output.begin() + 4), clashes) << console;
    EXPECT_EQ(NamesIn(mirror() + u"\\inc"), (std::set<std::string>{"Sub", "xt_CONNMARK.h"}));
    EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\inc\\xt_CONNMARK.h"), "upper");
    EXPECT_EQ(NamesIn(mirror() + u"\\inc\\Sub"), std::set<std::string>{"a.txt"});
    EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\other.txt"), "other");
  }
  // The second run settled: nothing replaced or added again.
  EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
}

struct PrecisionCase {
  const char* what;
  VolumeTraits reported;    // what the volume's name says
  std::int64_t kept;        // the step the disk really keeps times to
  std::int64_t secondSave;  // after the first, in 100 ns
  bool replaced;
};

// The copy gives the mirror the source's exact time; the destination keeps what it can of it,
// whatever file system its name says (a share names the one its server chooses). Each run
// measures the step on the store's probe. The first save falls on an odd second, which a FAT
// disk rounds up to the next even one.
TEST_F(ScanPhaseTest, ASaveIsAChangeWhenTheDestinationCanTellTheTimesApart) {
  constexpr std::int64_t kExfat = 100'000;
  constexpr std::int64_t kFat = 2 * kTicksPerSecond;
  const VolumeTraits ntfs{1, NameCase::Insensitive};
  const VolumeTraits exfat{kExfat, NameCase::Insensitive};
  const VolumeTraits fat{kFat, NameCase::Insensitive, TimeBase::Local};
  const PrecisionCase cases[] = {
      {"NTFS", ntfs, 1, 130'000, true},  // draft 2 saved 0.013 s after draft 1
      {"ext4", VolumeTraits{}, 1, 1, true},
      {"exFAT", exfat, kExfat, 130'000, true},
      {"exFAT", exfat, kExfat, kExfat - 1, false},
      {"FAT", fat, kFat, kTicksPerSecond, false},  // what FAT keeps of both is one time
      {"FAT", fat, kFat, 3 * kTicksPerSecond, true},
      {"a share named NTFS over FAT", ntfs, kFat, kTicksPerSecond, false},
      {"a share named NTFS over FAT", ntfs, kFat, 3 * kTicksPerSecond, true},
      {"a share named NTFS over whole seconds", ntfs, kTicksPerSecond, kTicksPerSecond / 2, false},
      {"a share named NTFS over whole seconds", ntfs, kTicksPerSecond, kTicksPerSecond, true},
  };
  int store = 0;
  for (const PrecisionCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.secondSave));
    const std::u16string source = temp.path(u"src" + FromUtf8(std::to_string(store)));
    const std::u16string destination = temp.path(u"dst" + FromUtf8(std::to_string(store++)));
    AddFolder(destination, u"");
    platform.volumeTraits(c.reported);
    platform.keepTimesCoarsely(destination, c.kept, Rounding::Up);
    AddFile(source, u"draft.txt", "draft 1", testing::kTestFileTime);
    ASSERT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    // A second run finds the mirror settled.
    EXPECT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
    AddFile(source, u"draft.txt", "draft 2", testing::kTestFileTime + c.secondSave);

    EXPECT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    EXPECT_EQ(Follows(lines(), "Executing : ", "REPLACE \\draft.txt"), c.replaced) << console;
    EXPECT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
  }
}

// A disk that keeps local time: once daylight saving time begins or ends, every file on it
// reads one hour off. FAT does, and so does exFAT written without an offset from UTC (a camera
// card, a stick). That is no change, whichever side the disk is on, or the whole mirror would be
// replaced and filed into history twice a year; a change of size still is one. A share that
// names its FAT disk NTFS is known for FAT by the 2-second step it keeps.
TEST_F(ScanPhaseTest, AChangeOfDaylightSavingTimeOnALocalTimeDiskReplacesNothing) {
  constexpr std::int64_t kHour = 3600 * kTicksPerSecond;
  const VolumeTraits fat{2 * kTicksPerSecond, NameCase::Insensitive, TimeBase::Local};
  struct Case {
    const char* what;
    bool source;  // the local-time disk holds the source, else the store
    VolumeTraits reported;
  };
  // The sources first: a store's reported traits stay for the cases after it.
  const Case cases[] = {
      {"a FAT camera card", true, fat},
      {"an exFAT camera card", true, VolumeTraits{100'000, NameCase::Insensitive, TimeBase::Local}},
      {"a FAT store", false, fat},
      {"a store on a share named NTFS", false, VolumeTraits{1, NameCase::Insensitive}},
  };
  int store = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string source = temp.path(u"src" + FromUtf8(std::to_string(store)));
    const std::u16string destination = temp.path(u"dst" + FromUtf8(std::to_string(store++)));
    AddFolder(destination, u"");
    if (c.source) {
      platform.volumeTraitsOfFolder(source, c.reported);
      platform.keepTimesCoarsely(source, c.reported.timePrecision, Rounding::Up, TimeBase::Local);
    } else {
      platform.volumeTraits(c.reported);
      platform.keepTimesCoarsely(destination, 2 * kTicksPerSecond, Rounding::Up, TimeBase::Local);
    }
    AddFile(source, u"a.txt", "alpha", testing::kTestFileTime);
    AddFile(source, u"sub\\b.txt", "bravo", testing::kTestFileTime + 5'000'000);
    ASSERT_EQ(run(settings(source, destination)), RunOutcome::Completed);

    platform.moveLocalTime(kHour);  // spring
    EXPECT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
    for (const std::string& saved : NamesIn(destination + u"\\history")) {
      EXPECT_TRUE(NamesIn(destination + u"\\history\\" + FromUtf8(saved)).empty()) << saved;
    }

    AddFile(source, u"sub\\b.txt", "bravo, longer", testing::kTestFileTime + 5'000'000);
    EXPECT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    EXPECT_TRUE(Follows(lines(), "Executing : ", "REPLACE \\sub\\b.txt")) << console;

    platform.moveLocalTime(-kHour);  // autumn
    EXPECT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
    EXPECT_EQ(testing::ReadTestFile(mirror(destination) + u"\\sub\\b.txt"), "bravo, longer");
  }
}

}  // namespace
}  // namespace tessaleaf
