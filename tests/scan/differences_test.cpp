/*
 * Tests the comparison of a source tree with its mirror, from single times up to whole trees. The
 * first tests give TimesDiffer and WithSourceTimeRules plain numbers, and CompareFiles gets two
 * listings packed in memory. The FindDifferencesTest fixture writes real files into a temporary
 * folder, scans both sides and compares the result as lines of text. FailingFolder makes one
 * folder's listing fail, to show that what could not be read is never taken for missing. Expected
 * lines are in order, so these tests fix the order of the differences too.
 */
#include "scan/differences.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/ticks.h"
#include "scan/scanner.h"
#include "support/forwarding_platform.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::DescribeDifferences;
using testing::kTestFileTime;
using testing::TempFolder;
using Lines = std::vector<std::string>;

constexpr std::int64_t kSecond = kTicksPerSecond;

// Times and precision are plain counts of 100 ns, so the cases can reach the ends of the 64-bit
// range.
struct TimeCase {
  std::int64_t precision;
  std::int64_t source;
  std::int64_t destination;
  bool differ;
};

constexpr std::int64_t kNtfs = 1;           // 100 ns; ext4's 1 ns reaches the program so
constexpr std::int64_t kExfat = 100'000;    // 10 ms
constexpr std::int64_t kFat = 2 * kSecond;  // 2 s

// Two times differ once their distance reaches the precision. With kExfat, 99,999 units apart is
// one time and 100,000 is two; with kFat the step is 20,000,000, so one second (10,000,000) does
// not count.
TEST(TimesDifferTest, TimesDifferFromOneStepOfTheMirrorsPrecisionEitherWay) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The distance from kMin to kMax does not fit in 64 signed bits. A subtraction that wrapped
  // around would give 1 or -1, which is less than the FAT step, and the two times would pass as
  // equal.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t t = kTestFileTime.ticks;
  const TimeCase cases[] = {
      {kNtfs, t, t, false},
      {kNtfs, t + 1, t, true},        // 100 ns apart
      {kNtfs, t, t + 1, true},        // a newer mirror file differs too
      {kNtfs, t + 130'000, t, true},  // draft 1, then draft 2 0.013 s later
      {kExfat, t + 130'000, t, true},
      {kExfat, t + kExfat - 1, t, false},  // what the volume keeps of one time
      {kExfat, t, t + kExfat, true},
      {kSecond, t + kSecond - 1, t, false},
      {kSecond, t + kSecond, t, true},
      {kFat, t + kSecond, t, false},  // a FAT disk may round an odd second either way
      {kFat, t, t + kSecond, false},
      {kFat, t + kFat, t, true},
      {kFat, t + kFat - 1, t, false},
      {kNtfs, kMax, kMin, true},  // no overflow at the ends of the range
      {kFat, kMin, kMax, true},
      {0, t + 1, t, true},  // a precision below one unit is one unit
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.precision << ": " << c.source << " vs " << c.destination);
    EXPECT_EQ(TimesDiffer(FileTime{c.source}, FileTime{c.destination}, c.precision), c.differ);
  }
}

// A FAT disk keeps local time: after a change of daylight saving time, a file written before
// it reads one hour off, either way. Only on such a disk, and only one hour within its step.
TEST(TimesDifferTest, OnALocalTimeDiskOneHourOffIsOneTime) {
  constexpr std::int64_t t = kTestFileTime.ticks;
  constexpr std::int64_t kHour = 3600 * kSecond;
  struct Case {
    std::int64_t precision;
    TimeBase base;
    std::int64_t destination;
    bool differ;
  };
  // The distance is measured from no shift and from an hour either way, and must stay below the
  // step. An hour and a second is 10,000,000 units from the hour, under the step of 20,000,000, so
  // it is one time; an hour and two seconds is exactly one step away and differs.
  const Case cases[] = {
      {kFat, TimeBase::Local, t + kHour, false},
      {kFat, TimeBase::Local, t - kHour, false},
      {kFat, TimeBase::Local, t + kHour + kSecond, false},  // rounded either way
      {kFat, TimeBase::Local, t - kHour - kSecond, false},
      {kFat, TimeBase::Local, t + kHour + kFat, true},
      {kFat, TimeBase::Local, t + kHour - kFat, true},
      {kFat, TimeBase::Local, t + 2 * kHour, true},
      {kFat, TimeBase::Local, t + 30 * 60 * kSecond, true},
      {kFat, TimeBase::Local, t + kFat, true},
      {kFat, TimeBase::Local, t + 1, false},
      {kFat, TimeBase::Utc, t + kHour, true},  // exFAT, NTFS: an hour is a change
      {kNtfs, TimeBase::Utc, t - kHour, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.precision << (c.base == TimeBase::Local ? " local " : " UTC ")
                 << c.destination - t);
    EXPECT_EQ(TimesDiffer(FileTime{t}, FileTime{c.destination}, c.precision, c.base), c.differ);
  }
}

// The comparison takes the source's time rules in: a local-time source (a camera card) makes
// the hour rule apply over any mirror, the coarser step of the two counts, and the names are
// the mirror's whatever the source's.
TEST(TimesDifferTest, TheSourcesVolumeAddsItsTimeRulesToTheMirrors) {
  const VolumeTraits ntfs{kNtfs, NameCase::Insensitive, TimeBase::Utc};
  const VolumeTraits ext4{kNtfs, NameCase::Sensitive, TimeBase::Utc};
  const VolumeTraits fat{kFat, NameCase::Insensitive, TimeBase::Local};
  const VolumeTraits exfat{kExfat, NameCase::Insensitive, TimeBase::Local};
  struct Case {
    const char* what;
    VolumeTraits mirror;
    VolumeTraits source;
    VolumeTraits compared;
  };
  // The first case raises the mirror's step from 1 to 20,000,000 and turns its base to Local. In
  // the last two the source adds nothing, so the mirror's traits come back unchanged, even though
  // ext4 keeps case and NTFS does not.
  const Case cases[] = {
      {"a FAT card to NTFS", ntfs, fat, VolumeTraits{kFat, NameCase::Insensitive, TimeBase::Local}},
      {"an exFAT card to ext4", ext4, exfat,
       VolumeTraits{kExfat, NameCase::Sensitive, TimeBase::Local}},
      {"NTFS to a FAT stick", fat, ntfs, fat},
      {"ext4 to NTFS", ntfs, ext4, ntfs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WithSourceTimeRules(c.mirror, c.source), c.compared);
  }
}

// A plain, empty file. The last two values are the write time and the size, in that order: the 7
// and 1 given for d below are read back as time 7 and size 1.
EntryInfo File(std::u16string name) { return EntryInfo{std::move(name), 0, EntryNote::None, 0, 0}; }

std::vector<std::u16string> NamesOf(const std::vector<ScannedEntry>& entries) {
  std::vector<std::u16string> names;
  for (const ScannedEntry& entry : entries) names.push_back(entry.name.text());
  return names;
}

// Only files are compared, and names must match exactly. Both listings are given unsorted, so the
// expected order cannot come from the input.
TEST(CompareFilesTest, SplitsNamesIntoPairsAndOneSidedListsInNameOrder) {
  // Both directories are packed into this arena, so it is declared first and outlives them.
  ListingArena arena;
  const Directory source = Directory::Pack(arena, {},
                                           {File(u"b"), File(u"\uAC00"), File(u"Report.txt"),
                                            EntryInfo{u"d", 0, EntryNote::None, 7, 1}});
  const Directory mirror = Directory::Pack(
      arena, {},
      {EntryInfo{u"d", 0, EntryNote::None, 8, 2}, File(u"report.txt"), File(u"a"), File(u"\uAC00"),
       EntryInfo{u"b", kAttributeDirectory, EntryNote::None, 0, 0}});
  const FileComparison comparison = CompareFiles(source, mirror);
  // The mirror's b is a folder, so the file b has no partner, and the folder does not appear among
  // the mirror's files either.
  EXPECT_EQ(NamesOf(comparison.sourceOnly), (std::vector<std::u16string>{u"Report.txt", u"b"}));
  EXPECT_EQ(NamesOf(comparison.destinationOnly),
            (std::vector<std::u16string>{u"a", u"report.txt"}));
  ASSERT_EQ(comparison.pairs.size(), 2u);
  // U+AC00 comes before d although its code unit is larger, so the name order is not the order of
  // code unit values.
  EXPECT_EQ(comparison.pairs[0].first.name, u"\uAC00");
  EXPECT_EQ(comparison.pairs[0].second.name, u"\uAC00");
  // Each side's own entry, with its own size and time.
  EXPECT_EQ(comparison.pairs[1].first.name, u"d");
  EXPECT_EQ(comparison.pairs[1].first.size, 1u);
  EXPECT_EQ(comparison.pairs[1].first.lastWriteTime, FileTime{7});
  EXPECT_EQ(comparison.pairs[1].second.size, 2u);
  EXPECT_EQ(comparison.pairs[1].second.lastWriteTime, FileTime{8});
}

// A test fills source_ and mirror_ with files, calls differences() and compares the lines. The
// snapshots and the raw result stay in members for closer checks afterwards.
class FindDifferencesTest : public ::testing::Test {
 protected:
  // Scans both trees afresh on each call, so a test can change timePrecision and call it again.
  // The rules apply to the source alone; the mirror is scanned whole.
  Lines differences(const std::vector<std::u16string>& sourceRules = {}) {
    // Both roots must exist before the scan, also in a test that adds no file to one side; a
    // missing root would not be the same as an empty one.
    AddFolder(source_, u"");
    AddFolder(mirror_, u"");
    // Both scans number their folders in one index, so that a folder's id can be compared between
    // the two sides.
    auto index = std::make_shared<DirectoryIndex>();
    source = ScanDirectory(source_, index, BuildFilterSet(sourceRules));
    mirror = ScanDirectory(mirror_, index, BuildFilterSet({}));
    result = FindDifferences(source, mirror, timePrecision);
    // A difference holds its own name and the id of the folder it lies in, which both sides have.
    // The source snapshot is therefore enough to spell the path of an entry found only in the
    // mirror.
    return DescribeDifferences(result, source);
  }

  std::int64_t timePrecision = kFinestTimePrecision;

  // Must stay above source_ and mirror_: members are initialized in the order of declaration, and
  // both paths are taken from it.
  TempFolder temp_;
  std::u16string source_ = temp_.path(u"src");
  std::u16string mirror_ = temp_.path(u"dst");
  DirectorySnapshot source;
  DirectorySnapshot mirror;
  std::vector<Difference> result;
};

TEST_F(FindDifferencesTest, IdenticalTreesGiveNothing) {
  for (const std::u16string& root : {source_, mirror_}) {
    AddFile(root, u"a.txt", "abc");
    AddFile(root, u"d\\e\\f.txt", "x");
    AddFolder(root, u"empty");
  }
  EXPECT_EQ(differences(), Lines{});
  // The four are the root, d, d\e and empty.
  EXPECT_EQ(CommonFolders(source, mirror).size(), 4u);
}

TEST_F(FindDifferencesTest, EmptyMirrorGivesTheRootsEntriesOnly) {
  AddFile(source_, u"a\\b\\c.txt");
  AddFile(source_, u"z\\y.txt");
  AddFile(source_, u"top.txt");
  EXPECT_EQ(differences(),
            (Lines{"SourceOnly folder \\a", "SourceOnly folder \\z", "SourceOnly file \\top.txt"}));
}

TEST_F(FindDifferencesTest, OneSidedSubTreeIsReportedOnceAtItsTop) {
  AddFile(source_, u"a\\keep.txt");
  AddFile(mirror_, u"a\\keep.txt");
  AddFile(source_, u"a\\b\\c\\deep.txt");
  AddFile(source_, u"a\\b\\x.txt");
  AddFile(mirror_, u"old\\inner\\o.txt");
  // Both sides have a, so it is searched further, while b and old stand for everything below them:
  // deep.txt, x.txt and o.txt get no line.
  EXPECT_EQ(differences(), (Lines{"SourceOnly folder \\a\\b", "DestinationOnly folder \\old"}));
  EXPECT_EQ(result[0].name, u"b");
  EXPECT_EQ(result[0].folder, 1);  // the id of a
  EXPECT_EQ(result[0].isFolder, 1);
  // A one-sided entry has no partner to differ from in size or time.
  EXPECT_EQ(result[0].changes, 0);
}

TEST_F(FindDifferencesTest, FilesDifferBySizeOrByAtLeastOneStepOfTheMirrorsTimes) {
  AddFile(source_, u"same.txt", "1234", kTestFileTime);
  AddFile(mirror_, u"same.txt", "abcd", kTestFileTime);  // contents are never read
  // 0.9 s is 9,000,000 units: below the step of one second used first, far above the step of 1
  // used in the second comparison.
  AddFile(source_, u"close.txt", "", kTestFileTime + kSecond * 9 / 10);
  AddFile(mirror_, u"close.txt", "", kTestFileTime);
  AddFile(source_, u"later.txt", "", kTestFileTime + kSecond);
  AddFile(mirror_, u"later.txt", "", kTestFileTime);
  AddFile(source_, u"older.txt", "", kTestFileTime);
  // The mirror's file is the newer one here, and that counts as a change just the same.
  AddFile(mirror_, u"older.txt", "", kTestFileTime + kSecond);
  AddFile(source_, u"bigger.txt", "12", kTestFileTime);
  AddFile(mirror_, u"bigger.txt", "1", kTestFileTime);
  AddFile(source_, u"both.txt", "12", kTestFileTime);
  AddFile(mirror_, u"both.txt", "1", kTestFileTime - 5 * kSecond);
  timePrecision = kSecond;
  EXPECT_EQ(differences(),
            (Lines{"Changed file \\bigger.txt (size)", "Changed file \\both.txt (size, time)",
                   "Changed file \\later.txt (time)", "Changed file \\older.txt (time)"}));
  // A mirror that keeps 100 ns tells 0.9 s apart.
  timePrecision = kNtfs;
  EXPECT_EQ(differences(),
            (Lines{"Changed file \\bigger.txt (size)", "Changed file \\both.txt (size, time)",
                   "Changed file \\close.txt (time)", "Changed file \\later.txt (time)",
                   "Changed file \\older.txt (time)"}));
}

TEST_F(FindDifferencesTest, ListsFoldersFirstThenEachCommonFoldersFilesByKind) {
  AddFile(source_, u"k\\new.txt");
  AddFile(source_, u"k\\ch.txt", "1");
  AddFile(mirror_, u"k\\ch.txt", "12");
  AddFile(mirror_, u"k\\gone.txt");
  AddFile(source_, u"a.txt", "1");
  AddFile(mirror_, u"a.txt", "12");
  AddFile(mirror_, u"b.txt");
  AddFile(source_, u"c.txt");
  AddFolder(source_, u"k\\sub");
  AddFolder(mirror_, u"k\\msub");
  // A name that is a file on one side and a folder on the other is two differences.
  AddFile(source_, u"both");
  AddFolder(mirror_, u"both");
  // Letter case makes different names.
  AddFile(source_, u"Report.txt");
  AddFile(mirror_, u"report.txt");
  // One-sided folders of the whole tree come first, the source's before the mirror's, so \k\sub
  // precedes \both. Then the root's files and after them those of k, each in the order source
  // only, mirror only, changed.
  EXPECT_EQ(differences(),
            (Lines{"SourceOnly folder \\k\\sub", "DestinationOnly folder \\both",
                   "DestinationOnly folder \\k\\msub", "SourceOnly file \\Report.txt",
                   "SourceOnly file \\both", "SourceOnly file \\c.txt",
                   "DestinationOnly file \\b.txt", "DestinationOnly file \\report.txt",
                   "Changed file \\a.txt (size)", "SourceOnly file \\k\\new.txt",
                   "DestinationOnly file \\k\\gone.txt", "Changed file \\k\\ch.txt (size)"}));
}

TEST_F(FindDifferencesTest, EntriesExcludedFromTheSourceButInTheMirrorAreDestinationOnly) {
  for (const std::u16string& root : {source_, mirror_}) {
    AddFile(root, u"build\\out.o");
    AddFile(root, u"d\\notes.bak");
    AddFile(root, u"d\\notes.txt");
  }
  // The excluded folder build gives one line for itself and none for out.o. The rule notes.bak
  // names no folder, yet it reaches the file inside d.
  EXPECT_EQ(differences({u"\\build\\", u"notes.bak"}),
            (Lines{"DestinationOnly folder \\build", "DestinationOnly file \\d\\notes.bak"}));
}

TEST_F(FindDifferencesTest, DeepOneSidedChainGivesOneDifference) {
  std::u16string chain = u"top";
  // Adds a folder named n, a backslash and a letter, not a line break. The finished relative path
  // has 409 characters, beyond the 260 of Windows' classic path limit.
  for (int depth = 0; depth < 200; ++depth) chain += u"\\n";
  AddFile(source_, chain + u"\\f.txt");
  AddFile(source_, u"top\\side\\g.txt");
  EXPECT_EQ(differences(), Lines{"SourceOnly folder \\top"});
}

// A listing that fails for one folder, as an unreadable folder or an I/O error would.
class FailingFolder : public ForwardingPlatform {
 public:
  // The folder must be spelled exactly as the scan passes it, or nothing fails; the tests build it
  // from the same root for that reason. The second argument is how many entries are still reported
  // before the failure.
  FailingFolder(std::u16string folder, std::size_t entriesBefore)
      : folder_(std::move(folder)), entriesBefore_(entriesBefore) {}

  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    if (folder != folder_) return real().listFolder(folder, onEntry);
    std::vector<EntryInfo> entries;
    real().listFolder(folder, [&](EntryInfo&& entry) { entries.push_back(std::move(entry)); });
    // A disk may list its entries in any order. Sorting settles which ones come before the
    // failure.
    std::sort(entries.begin(), entries.end(), NameOrder());
    // The minimum keeps resize from adding blank entries when the folder holds fewer than asked
    // for.
    entries.resize(std::min(entries.size(), entriesBefore_));
    for (EntryInfo& entry : entries) onEntry(std::move(entry));
    return {ListingStatus::Failed, "Permission denied"};
  }

 private:
  std::u16string folder_;
  std::size_t entriesBefore_;
};

// Without this, an unreadable source folder would look empty and everything the mirror holds
// below it would be listed for deletion.
TEST_F(FindDifferencesTest, UnreadableSourceFolderIsLeftOutWithEverythingBelowIt) {
  for (const std::u16string& root : {source_, mirror_}) {
    AddFile(root, u"locked\\a.txt");
    AddFile(root, u"locked\\sub\\b.txt");
    AddFile(root, u"open\\c.txt");
  }
  AddFile(mirror_, u"locked\\sub\\gone.txt");
  AddFile(mirror_, u"locked\\mirrorOnly\\d.txt");
  AddFile(mirror_, u"open\\gone.txt");
  AddFile(source_, u"new.txt");
  FailingFolder failing(JoinPath(source_, u"locked"), 0);
  ScopedPlatform installed(failing);
  // Neither gone.txt nor mirrorOnly below locked is listed, though the source has neither. The
  // gone.txt in open is, so one failure does not silence the rest of the tree.
  EXPECT_EQ(differences(),
            (Lines{"SourceOnly file \\new.txt", "DestinationOnly file \\open\\gone.txt"}));
}

TEST_F(FindDifferencesTest, SourceFolderFailingPartWayIsLeftOutWithEverythingBelowIt) {
  for (const std::u16string& root : {source_, mirror_}) {
    AddFile(root, u"part\\a\\x.txt", "1");
    AddFile(root, u"part\\b.txt");
    AddFile(root, u"part\\c.txt");
  }
  AddFile(mirror_, u"part\\a\\x.txt", "12");
  AddFile(source_, u"part\\a\\new.txt");
  AddFile(mirror_, u"part\\z\\old.txt");
  AddFile(mirror_, u"other.txt");
  // Only a and b.txt are reported before the listing fails.
  FailingFolder failing(JoinPath(source_, u"part"), 2);
  ScopedPlatform installed(failing);
  // The listing stops before c.txt, which would otherwise look deleted from the source. Even a,
  // which was reported, is left out with its changed x.txt and its new.txt, because the whole
  // folder counts as unread.
  EXPECT_EQ(differences(), Lines{"DestinationOnly file \\other.txt"});
}

TEST_F(FindDifferencesTest, UnreadableMirrorFolderIsLeftOutToo) {
  AddFile(source_, u"m\\a.txt", "new");
  AddFile(mirror_, u"m\\a.txt");
  AddFile(mirror_, u"only\\x.txt");
  AddFile(source_, u"s.txt");
  FailingFolder failing(JoinPath(mirror_, u"m"), 0);
  ScopedPlatform installed(failing);
  // Taken as empty, the mirror's m would make a.txt look like a file still to be copied. The
  // folder only is one-sided and readable, so it is still reported.
  EXPECT_EQ(differences(), (Lines{"DestinationOnly folder \\only", "SourceOnly file \\s.txt"}));
  ASSERT_EQ(mirror.scanErrors.size(), 1u);
  EXPECT_EQ(mirror.scanErrors[0].relativePath, u"\\m");
}

// The failure at its widest: if the source root passed for empty, everything.txt and d would both
// be listed as mirror only.
TEST_F(FindDifferencesTest, UnreadableSourceRootGivesNothing) {
  AddFile(mirror_, u"everything.txt");
  AddFile(mirror_, u"d\\more.txt");
  FailingFolder failing(source_, 0);
  ScopedPlatform installed(failing);
  EXPECT_EQ(differences(), Lines{});
  // The recorded error is what tells this empty result from that of two equal trees.
  EXPECT_EQ(source.scanErrors.size(), 1u);
}

}  // namespace
}  // namespace tessaleaf
