#include "app/unfinished_copies.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filter/filter_set.h"
#include "platform/platform.h"
#include "scan/scanner.h"
#include "store/run_record_format.h"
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

TEST(RecopiesOfUnfinishedFilesTest, OnlyFilesThatLookCopiedAndAreHeldUnfinishedAreCopiedAgain) {
  TempFolder temp;
  const std::u16string source = temp.path(u"src");
  const std::u16string mirror = temp.path(u"mirror");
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

  auto index = std::make_shared<DirectoryIndex>();
  const DirectorySnapshot sourceSnapshot = ScanDirectory(source, index, BuildFilterSet({}));
  const DirectorySnapshot mirrorSnapshot = ScanDirectory(mirror, index, BuildFilterSet({}));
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
  return RecordedAction{number, kind, std::move(path), end, durable, std::move(failures), {}};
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
    const DatedPath record(start, RunRecordPattern(), RunRecordsFolder(store.path()));
    CurrentPlatform().createFolders(record.folder);
    CurrentPlatform().writeFile(record.path(), c.text);
    const UnfinishedEntries entries = FindUnfinishedEntries(store.path(), {start, true});
    EXPECT_EQ(entries.everything, c.everything);
    EXPECT_EQ(entries.paths, c.paths);
  }
}

}  // namespace
}  // namespace tessaleaf
