/*
 * Checks that scanning a folder tree gives a complete and ordered snapshot: ids, parents and
 * children of folders, excluded and skipped entries, and listings that fail. The tests build real
 * trees in a temporary folder and scan them through a fixture whose scans share one index, which
 * ties folder ids together across scans. Where a test has to see or change what the file system
 * reports, it installs a platform that records or alters folder listings and forwards the rest.
 * Such a platform must be installed before the scan it is meant to affect.
 */
#include "scan/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/forwarding_platform.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::EntriesOf;
using testing::ListingRecorder;
using testing::TempFolder;
using Lines = std::vector<std::string>;

// The id of every folder by relative path.
std::map<std::string, std::int64_t> IdsOf(const DirectorySnapshot& snapshot) {
  // Keyed by path, so tests can name a folder without knowing which id the scan gave it.
  std::map<std::string, std::int64_t> ids;
  for (const FolderRecord& record : snapshot.folders) {
    ids[ToUtf8(snapshot.relativePathOfFolder(record.id))] = record.id;
  }
  return ids;
}

class ScannerTest : public ::testing::Test {
 protected:
  // Successive scans in one test use the same index, so ids given by the first still hold in the
  // second.
  DirectorySnapshot scan(const std::u16string& root,
                         const std::vector<std::u16string>& rules = {}) {
    return ScanDirectory(root, index_, BuildFilterSet(rules));
  }

  // Has to stay above the two paths: members are initialised in the order they are declared, and
  // both paths are made from this folder.
  TempFolder temp_;
  std::u16string source_ = temp_.path(u"src");
  std::u16string mirror_ = temp_.path(u"dst");
  std::shared_ptr<DirectoryIndex> index_ = std::make_shared<DirectoryIndex>();
};

TEST_F(ScannerTest, EmptyRootGivesOneRecord) {
  // An empty relative path creates the root folder itself.
  AddFolder(source_, u"");
  const DirectorySnapshot snapshot = scan(source_);
  EXPECT_EQ(snapshot.rootPath, source_);
  // Compares pointers: the snapshot must hold the very index it was given, not a copy.
  EXPECT_EQ(snapshot.index, index_);
  ASSERT_EQ(snapshot.folders.size(), 1u);
  const FolderRecord& root = snapshot.folders.at(0);
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.parent, 0);
  EXPECT_EQ(root.directory.name(), u"src");
  EXPECT_TRUE(root.directory.files().empty());
  EXPECT_TRUE(root.directory.folders().empty());
  // The root is its own parent and also stands in its own list of children. Code that walks down
  // through children has to pass over id 0 at the root, or it would never end. The braces make a
  // list with the single element 0, not an empty one.
  EXPECT_EQ(root.children, std::vector<std::int64_t>{0});
  EXPECT_TRUE(snapshot.scanErrors.empty());
}

TEST_F(ScannerTest, RecordsEveryFolderInPreOrderByName) {
  // The files are created out of order, so the order expected below has to come from the scan. By
  // code unit the dot sorts before letters and B before c, and the subfolders of \a are numbered
  // before its sibling \b, which therefore gets id 5.
  AddFile(source_, u"b\\x.txt", "12345");
  AddFile(source_, u"a\\c\\y.txt");
  AddFile(source_, u"a\\z.txt");
  AddFolder(source_, u"a\\B");
  AddFile(source_, u"top.txt");
  AddFolder(source_, u".hidden");
  const DirectorySnapshot snapshot = scan(source_);
  EXPECT_EQ(EntriesOf(snapshot),
            (Lines{"\\.hidden\\", "\\a\\", "\\a\\B\\", "\\a\\c\\", "\\a\\c\\y.txt", "\\a\\z.txt",
                   "\\b\\", "\\b\\x.txt", "\\top.txt"}));
  EXPECT_EQ(
      IdsOf(snapshot),
      (std::map<std::string, std::int64_t>{
          {"\\", 0}, {"\\.hidden", 1}, {"\\a", 2}, {"\\a\\B", 3}, {"\\a\\c", 4}, {"\\b", 5}}));
  ASSERT_EQ(snapshot.folders.at(5).directory.files().size(), 1u);
  const ScannedEntry x = snapshot.folders.at(5).directory.files()[0];
  EXPECT_EQ(x.size, 5u);
  EXPECT_EQ(x.lastWriteTime, testing::kTestFileTime);
  // Holds only the direct subfolders, B and c, in name order.
  EXPECT_EQ(snapshot.folders.at(2).children, (std::vector<std::int64_t>{3, 4}));
}

TEST_F(ScannerTest, ExcludedEntriesAreLeftOutAndExcludedFoldersNeverEntered) {
  AddFile(source_, u"build\\out.o");
  AddFile(source_, u"keep\\build\\deep.txt");
  AddFile(source_, u"keep\\cache\\c.bin");
  AddFile(source_, u"keep\\cache.txt");
  AddFile(source_, u"keep\\tmp\\old.log");
  AddFile(source_, u"tmp\\old.log");
  AddFile(source_, u"old.log");

  ListingRecorder recording;
  ScopedPlatform installed(recording);
  // A reference, not a copy: the list is still empty here and fills up during the scan.
  const std::vector<std::u16string>& listed = recording.listed;

  const DirectorySnapshot snapshot = scan(source_, {u"\\build\\", u"cache\\", u"tmp\\old.log"});
  EXPECT_EQ(EntriesOf(snapshot),
            (Lines{"\\keep\\", "\\keep\\build\\", "\\keep\\build\\deep.txt", "\\keep\\cache.txt",
                   "\\keep\\tmp\\", "\\old.log", "\\tmp\\"}));
  // Being absent from the snapshot is not enough: the excluded folder must not even have been
  // read.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), JoinPath(source_, u"build")), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), source_), 1);
  // Five on both sides: the root, \keep, \keep\build, \keep\tmp and \tmp.
  EXPECT_EQ(listed.size(), snapshot.folders.size());  // each folder listed exactly once
}

TEST_F(ScannerTest, SameRelativeFolderHasTheSameIdInBothScans) {
  AddFile(source_, u"a\\b\\f.txt");
  AddFile(source_, u"Docs\\f.txt");
  AddFile(mirror_, u"a\\b\\f.txt");
  AddFile(mirror_, u"docs\\f.txt");
  AddFile(mirror_, u"a\\only\\f.txt");
  const DirectorySnapshot source = scan(source_);
  // Has to be read between the two scans, since the mirror's own folders then add further ids to
  // the same index.
  const std::int64_t lastSourceId = index_->lastId();
  const DirectorySnapshot mirror = scan(mirror_);
  const auto sourceIds = IdsOf(source);
  const auto mirrorIds = IdsOf(mirror);
  EXPECT_EQ(mirrorIds.at("\\a"), sourceIds.at("\\a"));
  EXPECT_EQ(mirrorIds.at("\\a\\b"), sourceIds.at("\\a\\b"));
  // Letter case makes another folder; folders of the mirror alone come after the source's.
  EXPECT_EQ(lastSourceId, 3);
  // The source's folders take 0 for the root, 1 for \Docs, 2 for \a and 3 for \a\b, so \docs and
  // \a\only can only get ids above 3.
  EXPECT_GT(mirrorIds.at("\\docs"), lastSourceId);
  EXPECT_GT(mirrorIds.at("\\a\\only"), lastSourceId);
  EXPECT_NE(mirrorIds.at("\\docs"), sourceIds.at("\\Docs"));
}

TEST_F(ScannerTest, FoldersTheComparedScanLacksAreListedBriefly) {
  AddFile(source_, u"a\\kept.txt", "12345");
  AddFile(source_, u"excluded\\f.txt");
  // The name exists on both sides, but as a file here, so the source's scan has no such folder and
  // the mirror's is listed briefly.
  AddFile(source_, u"x");  // a file where the mirror holds a folder
  AddFile(mirror_, u"a\\kept.txt", "12345");
  AddFile(mirror_, u"a\\gone\\deep\\f.txt", "1");
  AddFile(mirror_, u"excluded\\f.txt");
  AddFile(mirror_, u"only\\f.txt", "12");
  AddFile(mirror_, u"x\\f.txt");
  // The rule applies to the source's scan alone. The mirror still holds the excluded folder, which
  // then counts as one the source lacks.
  const DirectorySnapshot source = scan(source_, {u"\\excluded\\"});
  // A scan without the source to compare with gives the full result that the brief one is measured
  // against.
  const DirectorySnapshot fullMirror = scan(mirror_);

  // Installed only now, so that the two scans above leave no trace in the recorded lists.
  ListingRecorder recording;
  ScopedPlatform installed(recording);
  const DirectorySnapshot mirror =
      ScanDirectory(mirror_, index_, BuildFilterSet({}), nullptr, &source);

  // Only folders whose files are compared are listed in full; below a folder the source
  // lacks, every folder is listed briefly.
  EXPECT_EQ(recording.listed, (std::vector<std::u16string>{mirror_, JoinPath(mirror_, u"a")}));
  // The folder \a\gone\deep is listed although its parent was only listed briefly: a brief listing
  // still has to report subfolders.
  EXPECT_EQ(
      recording.listedBriefly,
      (std::vector<std::u16string>{
          JoinPath(mirror_, u"a\\gone"), JoinPath(mirror_, u"a\\gone\\deep"),
          JoinPath(mirror_, u"excluded"), JoinPath(mirror_, u"only"), JoinPath(mirror_, u"x")}));
  // Nothing is missing from the snapshot, and the folders keep their ids.
  EXPECT_EQ(EntriesOf(mirror), EntriesOf(fullMirror));
  EXPECT_EQ(IdsOf(mirror), IdsOf(fullMirror));
  // The files of \a are compared with the source's, so their sizes and times must have been read.
  const ScannedEntry kept = mirror.folders.at(IdsOf(mirror).at("\\a")).directory.files()[0];
  EXPECT_EQ(kept.size, 5u);
  EXPECT_EQ(kept.lastWriteTime, testing::kTestFileTime);
}

TEST_F(ScannerTest, RootWithTrailingBackslashIsListedAsGiven) {
  AddFile(source_, u"sub\\f.txt");
  ListingRecorder recording;
  ScopedPlatform installed(recording);
  const std::vector<std::u16string>& listed = recording.listed;

  const std::u16string root = source_ + u"\\";
  const DirectorySnapshot snapshot = scan(root);
  // Nothing follows the last backslash, so the name is empty, whereas the same folder given
  // without it is named src.
  EXPECT_EQ(snapshot.folders.at(0).directory.name(), u"");
  EXPECT_EQ(EntriesOf(snapshot), (Lines{"\\sub\\", "\\sub\\f.txt"}));
  // The subfolder's path must join on with the one backslash already there and not add a second.
  EXPECT_EQ(listed, (std::vector<std::u16string>{root, root + u"sub"}));
}

// A fake folder listing: reports the real entries, then fails or says the folder is missing,
// for one chosen folder.
class FailingListing : public ForwardingPlatform {
 public:
  // The result is returned for the chosen folder whatever the real listing said; entriesBefore is
  // the largest number of entries reported ahead of it, and 0 reports none.
  FailingListing(std::u16string folder, ListingResult result, std::size_t entriesBefore)
      : folder_(std::move(folder)), result_(std::move(result)), entriesBefore_(entriesBefore) {}

  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    // The path is compared as exact text, so the chosen folder has to be spelled just as the scan
    // builds it.
    if (folder != folder_) return real().listFolder(folder, onEntry);
    std::vector<EntryInfo> entries;
    real().listFolder(folder, [&](EntryInfo&& entry) { entries.push_back(std::move(entry)); });
    // The real listing may come in any order. Sorting first makes sure that the same entries
    // survive the cut on every file system.
    std::sort(entries.begin(), entries.end(), NameOrder());
    // Takes the smaller number because resize would otherwise add blank entries to a short list.
    entries.resize(std::min(entries.size(), entriesBefore_));
    for (EntryInfo& entry : entries) onEntry(std::move(entry));
    return result_;
  }

 private:
  std::u16string folder_;
  ListingResult result_;
  std::size_t entriesBefore_;
};

TEST_F(ScannerTest, ListingThatFailsPartWayKeepsWhatItGaveAndIsRecorded) {
  AddFile(source_, u"a\\1.txt");
  AddFile(source_, u"a\\2\\deep.txt");
  AddFile(source_, u"a\\3.txt");
  AddFile(source_, u"b\\f.txt");
  // With a limit of 2 the listing of \a gives 1.txt and the folder 2, then fails before 3.txt.
  FailingListing failing(JoinPath(source_, u"a"), {ListingStatus::Failed, "Input/output error"}, 2);
  ScopedPlatform installed(failing);

  const DirectorySnapshot snapshot = scan(source_);
  // The folder 2 was reported before the failure, so it is still entered and deep.txt is found.
  // The scan then goes on with \b.
  EXPECT_EQ(EntriesOf(snapshot),
            (Lines{"\\a\\", "\\a\\1.txt", "\\a\\2\\", "\\a\\2\\deep.txt", "\\b\\", "\\b\\f.txt"}));
  ASSERT_EQ(snapshot.scanErrors.size(), 1u);
  EXPECT_EQ(snapshot.scanErrors[0].folder, IdsOf(snapshot).at("\\a"));
  EXPECT_EQ(snapshot.scanErrors[0].relativePath, u"\\a");
  EXPECT_EQ(snapshot.scanErrors[0].reason, "Input/output error");
}

TEST_F(ScannerTest, FolderThatCannotBeListedIsRecordedAndFolderGoneMissingIsEmpty) {
  AddFile(source_, u"denied\\f.txt");
  AddFile(source_, u"gone\\f.txt");
  {
    // Each half has its own block, so the first fake platform is gone before the second is
    // installed.
    FailingListing failing(JoinPath(source_, u"denied"),
                           {ListingStatus::Failed, "Permission denied"}, 0);
    ScopedPlatform installed(failing);
    const DirectorySnapshot snapshot = scan(source_);
    // The folder was named by its parent's listing, so it stays in the snapshot even though its
    // content could not be read.
    EXPECT_EQ(EntriesOf(snapshot), (Lines{"\\denied\\", "\\gone\\", "\\gone\\f.txt"}));
    ASSERT_EQ(snapshot.scanErrors.size(), 1u);
    EXPECT_EQ(snapshot.scanErrors[0].relativePath, u"\\denied");
  }
  {
    // A folder that disappears between its parent's listing and its own is a normal event, so it
    // is kept as an empty folder and no error is recorded.
    FailingListing vanished(JoinPath(source_, u"gone"), {ListingStatus::Missing, ""}, 0);
    ScopedPlatform installed(vanished);
    const DirectorySnapshot snapshot = scan(source_);
    EXPECT_EQ(EntriesOf(snapshot), (Lines{"\\denied\\", "\\denied\\f.txt", "\\gone\\"}));
    EXPECT_TRUE(snapshot.scanErrors.empty());
  }
}

TEST_F(ScannerTest, RootThatCannotBeListedIsRecorded) {
  AddFile(source_, u"f.txt");
  // With no parent listing to fall back on, the failure must show up as an error of folder 0;
  // otherwise the snapshot would look like that of an empty root.
  FailingListing failing(source_, {ListingStatus::Failed, "Permission denied"}, 0);
  ScopedPlatform installed(failing);
  const DirectorySnapshot snapshot = scan(source_);
  ASSERT_EQ(snapshot.scanErrors.size(), 1u);
  EXPECT_EQ(snapshot.scanErrors[0].folder, 0);
  EXPECT_EQ(snapshot.scanErrors[0].relativePath, u"\\");
}

// A listing that reports what a real file system may: a system entry and the dot entries.
// A volume's root as Windows lists it: the system's own entries (which the Windows listing
// marks), and a user's folder and file that carry the system attribute, as `attrib +s` and
// customised folders leave them.
class SystemEntries : public ForwardingPlatform {
 public:
  explicit SystemEntries(std::u16string root) : root_(std::move(root)) {}
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    constexpr std::uint32_t kHidden = 0x2;
    // The invented entries are reported only for the root, ahead of its real ones.
    if (folder == root_) {
      // The two dot entries must vanish without a trace: the test expects them neither among the
      // entries nor among the skipped ones. Entering them would lead back to the same folder or
      // above it.
      onEntry(EntryInfo{u".", kAttributeDirectory, EntryNote::None, 0, 0});
      onEntry(EntryInfo{u"..", kAttributeDirectory, EntryNote::None, 0, 0});
      onEntry(EntryInfo{u"System Volume Information",
                        kAttributeDirectory | kAttributeSystem | kHidden,
                        EntryNote::OperatingSystemOwn, 0, 0});
      onEntry(EntryInfo{u"pagefile.sys", kAttributeSystem | kHidden, EntryNote::OperatingSystemOwn,
                        0, 0});
      // Hidden but not marked as the system's own, so it has to be kept.
      onEntry(EntryInfo{u"hidden.txt", kHidden, EntryNote::None, 0, 0});
    }
    return real().listFolder(folder, [&](EntryInfo&& entry) {
      // Only the attributes are changed and the note stays as the real listing set it. That shows
      // that the note, not the system attribute, decides what is left out. The names are matched
      // in any folder, so desktop.ini is changed inside Customised too.
      if (entry.name == u"Customised" || entry.name == u"desktop.ini") {
        entry.attributes |= kAttributeSystem | kHidden;
      }
      onEntry(std::move(entry));
    });
  }

 private:
  std::u16string root_;
};

// Only what the system keeps for itself is left out, each with its reason; a user's entries
// marked system are backed up like any other, a system folder entered.
TEST_F(ScannerTest, OnlyTheSystemsOwnEntriesAreLeftOutAndEachIsNamed) {
  AddFile(source_, u"Customised\\photo.jpg", "p");
  AddFile(source_, u"Customised\\desktop.ini", "[.ShellClassInfo]");
  // Declared before the object that installs it, and so destroyed after it; the platform must
  // exist for as long as it is installed.
  SystemEntries fake(source_);
  ScopedPlatform installed(fake);
  const DirectorySnapshot snapshot = scan(source_);
  EXPECT_EQ(EntriesOf(snapshot), (Lines{"\\Customised\\", "\\Customised\\desktop.ini",
                                        "\\Customised\\photo.jpg", "\\hidden.txt"}));
  Lines skipped;
  for (const SkippedEntry& entry : snapshot.skipped) {
    EXPECT_EQ(entry.reason, SkipReason::OperatingSystemOwn);
    skipped.push_back(ToUtf8(snapshot.relativePathOf(entry.name, entry.folder)));
  }
  // Sorted by plain text, which puts the capital S before the small p.
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (Lines{"\\System Volume Information", "\\pagefile.sys"}));
}

}  // namespace
}  // namespace tessaleaf
