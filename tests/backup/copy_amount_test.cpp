/*
 * Scans small real folder trees and checks the figures drawn from them. One test builds a single
 * snapshot and asks it for copy amounts and entry counts by path; the other checks the running
 * count that a scan reports through an atomic the caller owns.
 */
#include "backup/copy_amount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "paths/text.h"
#include "scan/scanner.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::TempFolder;
using testing::AddFolder;

TEST(AmountToCopyTest, FilesFoldersAndWhatTheScanDoesNotHold) {
  TempFolder temp;
  const std::u16string root = temp.path();
  AddFile(root, u"top.txt", "12345");
  AddFolder(root, u"docs\\deep\\deeper");
  AddFile(root, u"docs\\a.txt", "aa");
  AddFile(root, u"docs\\deep\\b.txt", "bbb");
  // An empty file still counts as one file and one entry while adding no bytes.
  AddFile(root, u"docs\\deep\\deeper\\c.txt", "");
  AddFolder(root, u"empty");
  const DirectorySnapshot snapshot =
      ScanDirectory(root, std::make_shared<DirectoryIndex>(), BuildFilterSet({}));

  // The files and bytes a copy copies; the entries a deletion removes (the entry itself, and
  // for a folder every file and folder below it).
  struct Case {
    std::u16string path;
    CopyAmount expected;
    std::int64_t entries;
  };
  // For \docs the files hold 2 + 3 + 0 bytes, giving {3, 5}; its 6 entries are those three files
  // plus docs, deep and deeper. Paths not in the snapshot, even one below a file, give zeros.
  const Case cases[] = {
      {u"\\top.txt", {1, 5}, 1},
      {u"\\docs\\a.txt", {1, 2}, 1},
      {u"\\docs\\deep", {2, 3}, 4},
      {u"\\docs", {3, 5}, 6},
      {u"\\empty", {0, 0}, 1},
      {u"\\missing.txt", {0, 0}, 0},
      {u"\\missing\\a.txt", {0, 0}, 0},
      {u"\\top.txt\\x", {0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    const CopyAmount amount = AmountToCopy(snapshot, c.path);
    EXPECT_EQ(amount.files, c.expected.files);
    EXPECT_EQ(amount.bytes, c.expected.bytes);
    EXPECT_EQ(EntriesAt(snapshot, c.path), c.entries);
  }
}

TEST(ScanProgressTest, TheEntryCountEndsAtEveryEntryTheScanKept) {
  TempFolder temp;
  const std::u16string root = temp.path();
  AddFile(root, u"a.txt");
  AddFile(root, u"sub\\b.txt");
  AddFile(root, u"sub\\c.txt");
  std::atomic<std::int64_t> seen{0};
  // The filter drops sub\c.txt, so it must not be counted, and neither is the root itself.
  ScanDirectory(root, std::make_shared<DirectoryIndex>(), BuildFilterSet({u"c.txt"}), &seen);
  EXPECT_EQ(seen.load(), 3);  // a.txt, sub, sub\b.txt
}

}  // namespace
}  // namespace tessaleaf
