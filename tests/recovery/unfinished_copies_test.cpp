#include "recovery/unfinished_copies.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filter/filter_set.h"
#include "paths/text.h"
#include "platform/platform.h"
#include "scan/differences.h"
#include "scan/scanner.h"
#include "store/layout.h"
#include "store/record_format.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::DescribeDifferences;
using testing::kTestFileTime;
using testing::TempFolder;
using Lines = std::vector<std::string>;

// A source and a mirror folder, and their scans.
class SnapshotsTest : public ::testing::Test {
 protected:
  void scan() {
    auto index = std::make_shared<DirectoryIndex>();
    sourceSnapshot = ScanDirectory(source, index, BuildFilterSet({}));
    mirrorSnapshot = ScanDirectory(mirror, index, BuildFilterSet({}));
  }

  TempFolder temp;
  const std::u16string source = temp.path(u"src");
  const std::u16string mirror = temp.path(u"mirror");
  DirectorySnapshot sourceSnapshot;
  DirectorySnapshot mirrorSnapshot;
};

using RecopiesOfUnfinishedFilesTest = SnapshotsTest;

TEST_F(RecopiesOfUnfinishedFilesTest, OnlyFilesThatLookCopiedAndAreHeldUnfinishedAreCopiedAgain) {
  for (const std::u16string& root : {source, mirror}) {
    AddFile(root, u"cut.txt", "same size");
    AddFile(root, u"untouched.txt", "abc");
    AddFile(root, u"deep\\er\\cut.bin", "x");
    AddFile(root, u"added\\one.txt", "1");
    AddFile(root, u"added\\sub\\two.txt", "2");
    AddFile(root, u"added.txt", "not below the folder");
    AddFolder(root, u"folder");
  }
  AddFile(source, u"differs.txt", "new content");
  AddFile(mirror, u"differs.txt", "old");
  AddFile(source, u"later.txt", "t", kTestFileTime + 20'000'000);
  AddFile(mirror, u"later.txt", "t");
  AddFile(mirror, u"mirror-only.txt", "m");
  scan();
  // Files that differ, or that the source lacks, are dealt with by the comparison already; a
  // folder stands for every file below it.
  UnfinishedEntries unfinished;
  unfinished.paths = {u"\\cut.txt",   u"\\deep\\er\\cut.bin", u"\\differs.txt",
                      u"\\later.txt", u"\\mirror-only.txt",   u"\\added",
                      u"\\folder"};
  EXPECT_EQ(
      DescribeDifferences(RecopiesOfUnfinishedFiles(sourceSnapshot, mirrorSnapshot, unfinished),
                          sourceSnapshot),
      (Lines{"Changed file \\cut.txt ()", "Changed file \\added\\one.txt ()",
             "Changed file \\added\\sub\\two.txt ()", "Changed file \\deep\\er\\cut.bin ()"}));
  EXPECT_EQ(RecopiesOfUnfinishedFiles(sourceSnapshot, mirrorSnapshot, UnfinishedEntries{}).size(),
            0u);
  UnfinishedEntries everything;
  everything.everything = true;
  EXPECT_EQ(RecopiesOfUnfinishedFiles(sourceSnapshot, mirrorSnapshot, everything).size(), 6u);
}

RecordedAction Recorded(std::int64_t number, RecordedKind kind, std::u16string path,
                        std::optional<RecordedEnd> end, bool durable,
                        std::vector<RecordedEntryFailure> failures = {}) {
  return RecordedAction{number, kind, std::move(path), end, durable, std::move(failures), {}, {}};
}

// What a cut-off run's record shows unfinished: a copy that did not end, or ended after the
// last "synced" line, may be cut off; one that ended before it is on disk; of a copy that
// failed only the failed entries are in doubt; a later run's finished copy settles the doubt,
// and a later run's failed re-copy keeps it.
TEST(FoldRecordTest, CopiesNotKnownFinishedAreUnfinishedUntilALaterRunFinishesThem) {
  RunRecord cut;
  cut.actions = {
      Recorded(1, RecordedKind::Save, u"\\saved.txt", std::nullopt, false),
      Recorded(2, RecordedKind::Replace, u"\\done.txt", RecordedEnd::Done, true),
      Recorded(3, RecordedKind::Add, u"\\photos", RecordedEnd::Failed, true,
               {{u"\\photos\\bad.jpg", "Permission denied"}}),
      Recorded(4, RecordedKind::Add, u"\\held.txt", RecordedEnd::HeldBack, true),
      Recorded(5, RecordedKind::Replace, u"\\ended-late.txt", RecordedEnd::Done, false),
      Recorded(6, RecordedKind::Add, u"\\planned", std::nullopt, false),
      Recorded(7, RecordedKind::Delete, u"\\gone", std::nullopt, false),
  };
  UnfinishedEntries entries;
  FoldRecord(cut, entries);
  EXPECT_EQ(entries.paths,
            (std::set<std::u16string>{u"\\ended-late.txt", u"\\photos\\bad.jpg", u"\\planned"}));

  RunRecord next;
  next.actions = {
      Recorded(1, RecordedKind::Replace, u"\\ended-late.txt", RecordedEnd::Done, true),
      Recorded(2, RecordedKind::Replace, u"\\photos\\bad.jpg", RecordedEnd::Failed, true,
               {{u"\\photos\\bad.jpg", "Input/output error"}}),
      Recorded(3, RecordedKind::Delete, u"\\planned", RecordedEnd::Done, true),
  };
  FoldRecord(next, entries);
  EXPECT_EQ(entries.paths, (std::set<std::u16string>{u"\\photos\\bad.jpg"}));
}

// Past a damaged line of a cut-off run's record, what the run began is unknown: the copies it
// planned there may be cut off, so every file is suspect. A torn tail is only the end of what
// the run wrote.
TEST(FindUnfinishedEntriesTest, ARecordDamagedBeforeItsEndLeavesEveryFileSuspect) {
  const Timestamp start{2026, 12, 17, 1, 40, 0, 60};
  const std::string whole = record_format::WithChecksums(
      "tessaleaf run record\t3\nstart\t2026-12-17T014000+0100\nsource\t/d\nsynced\n"
      "plan\t1\tADD\t\\a\nplan\t2\tADD\t\\b\nend\t1\tdone\nsynced\n");
  std::string damaged = whole;
  damaged[damaged.find("\\b")] = '/';
  const std::string torn = whole.substr(0, whole.find("end\t1") + 4);
  const struct {
    std::string text;
    bool everything;
    std::set<std::u16string> paths;
  } cases[] = {{whole, false, {u"\\b"}}, {damaged, true, {}}, {torn, false, {u"\\a", u"\\b"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempFolder store;
    const DatedPath record = RecordOfRun(store.path(), start);
    CurrentPlatform().createFolders(record.folder);
    CurrentPlatform().writeFile(record.path(), c.text);
    const UnfinishedEntries entries = FindUnfinishedEntries(store.path(), {start, true});
    EXPECT_EQ(entries.everything, c.everything);
    EXPECT_EQ(entries.paths, c.paths);
  }
}

RecordedHash Hashed(std::u16string path, bool durable) {
  return RecordedHash{std::move(path), 1, ContentHash{}, durable};
}

// A copy cut off part-way: of a folder copy, each file whose hash line a "synced" line follows
// was whole on disk and is finished, every other file (cut off, or whole but maybe not on disk)
// is in doubt, as is a single file copied without that proof. A replacement held back because
// its version could not be saved never ran: the mirror holds that version, not a cut copy. A
// later cut run that copies into a finished file puts it in doubt again; one that finishes a
// file inside a folder in doubt settles that file alone. A file linked to a saved version is
// whole once linked: finished once a "synced" line follows its link line.
TEST(FoldRecordTest, FilesWhoseHashesAreOnDiskAreFinishedEvenWhenTheirCopyNeverEnded) {
  RunRecord cut;
  cut.actions = {
      Recorded(1, RecordedKind::Save, u"\\held.txt", RecordedEnd::Failed, true),
      Recorded(2, RecordedKind::Replace, u"\\held.txt", std::nullopt, false),
      Recorded(3, RecordedKind::Add, u"\\new", std::nullopt, false),
      Recorded(4, RecordedKind::Add, u"\\single.txt", std::nullopt, false),
      Recorded(5, RecordedKind::Add, u"\\whole.txt", std::nullopt, false),
  };
  cut.actions[2].hashes = {Hashed(u"\\new\\f1", true), Hashed(u"\\new\\sub\\f2", true),
                           Hashed(u"\\new\\f3", false)};
  cut.actions[3].hashes = {Hashed(u"\\single.txt", false)};
  cut.actions[4].hashes = {Hashed(u"\\whole.txt", true)};
  cut.actions[2].links = {RecordedLink{u"\\new\\linked", u"\\old\\linked", true},
                          RecordedLink{u"\\new\\sub\\linked", u"\\old\\sub\\linked", false}};
  UnfinishedEntries entries;
  FoldRecord(cut, entries);
  EXPECT_EQ(entries.paths, (std::set<std::u16string>{u"\\new", u"\\single.txt"}));
  // What was written whole but is not shown on disk, for its hash to tell.
  const auto writtenPaths = [&entries] {
    std::set<std::u16string> paths;
    for (const auto& [path, file] : entries.written) paths.insert(path);
    return paths;
  };
  EXPECT_EQ(writtenPaths(), (std::set<std::u16string>{u"\\new\\f3", u"\\single.txt"}));
  const std::pair<std::u16string, bool> expected[] = {
      {u"\\new\\f1", false},     {u"\\new\\sub\\f2", false},   {u"\\new\\f3", true},
      {u"\\new\\f4", true},      {u"\\new\\sub\\f5", true},    {u"\\single.txt", true},
      {u"\\whole.txt", false},   {u"\\held.txt", false},       {u"\\other.txt", false},
      {u"\\new\\linked", false}, {u"\\new\\sub\\linked", true}};
  for (const auto& [path, cutOff] : expected) {
    EXPECT_EQ(MayBeCutOff(entries, path), cutOff) << ToUtf8(path);
  }

  RunRecord next;
  next.actions = {
      Recorded(1, RecordedKind::Replace, u"\\new\\f1", std::nullopt, false),
      Recorded(2, RecordedKind::Add, u"\\new\\f4", RecordedEnd::Done, true),
      Recorded(3, RecordedKind::Replace, u"\\new\\f3", std::nullopt, false),
  };
  next.actions[2].hashes = {Hashed(u"\\new\\f3", true)};
  FoldRecord(next, entries);
  EXPECT_EQ(writtenPaths(), (std::set<std::u16string>{u"\\single.txt"}));
  EXPECT_TRUE(MayBeCutOff(entries, u"\\new\\f1"));
  EXPECT_FALSE(MayBeCutOff(entries, u"\\new\\f3"));
  EXPECT_FALSE(MayBeCutOff(entries, u"\\new\\f4"));
  EXPECT_TRUE(MayBeCutOff(entries, u"\\new\\f6"));
  EXPECT_FALSE(MayBeCutOff(entries, u"\\new\\sub\\f2"));
}

// A file cut off part-way differs from its source in size or time: the comparison finds it
// changed, and it is copied again without saving it as a version. Only for a mark that names
// its run: with every file suspect, a changed file may be a real change whose old version is
// kept. A file the cut run wrote whole (its hash line, no "synced" line after it) that still
// hashes as written is that run's version: the source changed after the cut, and the version
// is saved before the new copy replaces it. One that no longer does (torn by a power cut) is
// copied again.
using RecopyCutOffChangesTest = SnapshotsTest;

TEST_F(RecopyCutOffChangesTest, ChangedFilesThatMayBeCutOffAreCopiedAgainWithoutAVersion) {
  AddFile(source, u"new\\cut.bin", "the whole content");
  AddFile(mirror, u"new\\cut.bin", "the wh");
  AddFile(source, u"new\\done.bin", "changed since");
  AddFile(mirror, u"new\\done.bin", "done");
  AddFile(source, u"new\\whole.bin", "changed after the cut");
  AddFile(mirror, u"new\\whole.bin", "written whole");
  AddFile(source, u"new\\torn.bin", "changed after the cut");
  AddFile(mirror, u"new\\torn.bin", "writ");
  AddFile(source, u"other.txt", "changed");
  AddFile(mirror, u"other.txt", "old");
  scan();
  const std::vector<Difference> found = FindDifferences(sourceSnapshot, mirrorSnapshot);

  UnfinishedEntries unfinished;
  unfinished.paths = {u"\\new"};
  unfinished.finished = {u"\\new\\done.bin"};
  const UnfinishedEntries::WrittenFile writtenWhole{13, HashOf("written whole")};
  unfinished.written = {{u"\\new\\whole.bin", writtenWhole}, {u"\\new\\torn.bin", writtenWhole}};
  std::vector<Difference> differences = found;
  EXPECT_EQ(RecopyCutOffChanges(differences, mirrorSnapshot, unfinished),
            (std::vector<std::u16string>{u"\\new\\cut.bin", u"\\new\\torn.bin"}));
  EXPECT_EQ(DescribeDifferences(differences, sourceSnapshot),
            (Lines{"Changed file \\other.txt (size)", "Changed file \\new\\cut.bin ()",
                   "Changed file \\new\\done.bin (size)", "Changed file \\new\\torn.bin ()",
                   "Changed file \\new\\whole.bin (size)"}));

  UnfinishedEntries everything;
  everything.everything = true;
  differences = found;
  EXPECT_TRUE(RecopyCutOffChanges(differences, mirrorSnapshot, everything).empty());
  EXPECT_EQ(differences, found);
}

}  // namespace
}  // namespace tessaleaf
