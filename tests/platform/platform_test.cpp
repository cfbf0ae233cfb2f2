// What the rest of the program relies on from the platform, shown on real folders. These hold
// on every operating system.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/tree_copy.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

// 2019-06-15 12:34:56.1234567 UTC: sub-second digits show that nothing is rounded away.
constexpr FileTime kSomeTime{132050660961234567};
// Lies earlier than kSomeTime and differs from it, so a target stamped with it shows whether a
// copy really carried the source's time over or left the old one in place.
constexpr FileTime kOtherTime{131000000000000000};

// Gathers a listing into a map, so tests can look entries up by name and need not care in which
// order the platform reports them. A status other than `expected` fails the test, but what was
// gathered is still returned.
std::map<std::u16string, EntryInfo> ListByName(const std::u16string& folder,
                                               ListingStatus expected = ListingStatus::Complete) {
  std::map<std::u16string, EntryInfo> entries;
  const ListingResult result = NativePlatform().listFolder(folder, [&](EntryInfo&& entry) {
    // Checked before the store below: a second entry of the same name would overwrite the first in
    // the map, and the size alone would not show it.
    EXPECT_EQ(entries.count(entry.name), 0u) << "reported twice: " << ToUtf8(entry.name);
    // std::move only casts here. The key is read from entry.name before the assignment empties the
    // entry, so the name is still whole when it is used.
    entries[entry.name] = std::move(entry);
  });
  EXPECT_EQ(result.status, expected) << result.reason;
  return entries;
}

// Reads the time through a folder listing, so the tests that use it check the time as a listing
// reports it. An unlisted name fails the test and gives a zero time, which matches neither of the
// two constants above.
FileTime LastWriteTimeOf(const std::u16string& folder, const std::u16string& name) {
  const auto entries = ListByName(folder);
  const auto found = entries.find(name);
  if (found == entries.end()) {
    // ADD_FAILURE and a return, because the ASSERT macros can only be used in functions that
    // return void.
    ADD_FAILURE() << "not listed: " << ToUtf8(name);
    return FileTime{};
  }
  return found->second.lastWriteTime;
}

// Tests one bit, since a folder may carry other attributes beside it, such as hidden.
bool IsFolder(const EntryInfo& entry) { return (entry.attributes & kAttributeDirectory) != 0; }

// GoogleTest builds a new fixture for each TEST_F, so a test starts with a temporary folder of its
// own and may reuse names such as "a.txt" freely.
class PlatformTest : public ::testing::Test {
 protected:
  Platform& platform = NativePlatform();
  TempFolder temp;
};

TEST_F(PlatformTest, ListingReportsEachEntryWithItsData) {
  WriteTestFile(temp.path(u"a.txt"), "hello");
  WriteTestFile(temp.path(u"empty"), "");
  // Set after the content is written, because writing to a file moves its last write time to the
  // present.
  platform.setLastWriteTime(temp.path(u"a.txt"), kSomeTime);
  platform.createFolder(temp.path(u"sub"));

  const auto entries = ListByName(temp.path());

  // Fatal on a mismatch, since the lookups with at() below would throw for an entry that is not
  // there.
  ASSERT_EQ(entries.size(), 3u);  // neither "." nor ".."
  const EntryInfo& file = entries.at(u"a.txt");
  EXPECT_FALSE(IsFolder(file));
  EXPECT_EQ(file.attributes & kAttributeSystem, 0u);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.lastWriteTime, kSomeTime);
  EXPECT_EQ(entries.at(u"empty").size, 0u);
  EXPECT_TRUE(IsFolder(entries.at(u"sub")));
}

// Missing covers three cases: the folder itself is absent, its parent is absent, or a file stands
// where the parent should be. It comes back as a status, not as an exception.
TEST_F(PlatformTest, ListingOfAMissingFolderSaysSo) {
  WriteTestFile(temp.path(u"file"), "x");
  for (const std::u16string relative : {u"nothing", u"nothing\\below", u"file\\below"}) {
    SCOPED_TRACE(ToUtf8(relative));
    // Stays false only if the callback is never run: a missing folder must not report even one
    // entry before its status is known.
    bool called = false;
    const ListingResult result =
        platform.listFolder(temp.path(relative), [&](EntryInfo&&) { called = true; });
    EXPECT_EQ(result.status, ListingStatus::Missing) << result.reason;
    EXPECT_FALSE(called);
  }
}

// A path that leads nowhere gives an empty optional instead of raising. The calls to value() would
// throw if an entry that exists gave none, and that fails the test too.
TEST_F(PlatformTest, AttributesTellFoldersFromFiles) {
  WriteTestFile(temp.path(u"file"), "x");
  platform.createFolder(temp.path(u"folder"));

  EXPECT_EQ(platform.attributesOf(temp.path(u"file")).value() & kAttributeDirectory, 0u);
  EXPECT_NE(platform.attributesOf(temp.path(u"folder")).value() & kAttributeDirectory, 0u);
  EXPECT_FALSE(platform.attributesOf(temp.path(u"missing")).has_value());
  EXPECT_FALSE(platform.attributesOf(temp.path(u"file\\below")).has_value());
}

TEST_F(PlatformTest, ExistsIsFalseForMissingPaths) {
  WriteTestFile(temp.path(u"file"), "x");
  platform.createFolder(temp.path(u"folder"));

  EXPECT_TRUE(platform.exists(temp.path(u"file")));
  EXPECT_TRUE(platform.exists(temp.path(u"folder")));
  EXPECT_FALSE(platform.exists(temp.path(u"missing")));
  EXPECT_FALSE(platform.exists(temp.path(u"missing\\below")));
  // A path below a file is as missing as one below an absent folder, though systems commonly
  // report the two with different error codes.
  EXPECT_FALSE(platform.exists(temp.path(u"file\\below")));
}

// createFolder may be repeated on a folder, whose content stays, but it raises when a file has the
// name. It makes one level only: with its parent missing it raises too, where createFolders would
// make the parent.
TEST_F(PlatformTest, CreateFolderAcceptsAnExistingFolderButNotAFile) {
  platform.createFolder(temp.path(u"folder"));
  WriteTestFile(temp.path(u"folder\\kept"), "x");
  platform.createFolder(temp.path(u"folder"));
  EXPECT_EQ(ReadTestFile(temp.path(u"folder\\kept")), "x");

  WriteTestFile(temp.path(u"file"), "x");
  try {
    platform.createFolder(temp.path(u"file"));
    // Without this line the test would pass when nothing is thrown. FAIL records the failure and
    // returns, so the catch below does not see it.
    FAIL() << "a file took the folder's place";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "create_directory");
    EXPECT_EQ(error.path(), temp.path(u"file"));
  }
  EXPECT_THROW(platform.createFolder(temp.path(u"missing\\child")), FileSystemError);
}

// The second, identical call meets a path that is already complete and must pass without raising.
TEST_F(PlatformTest, CreateFoldersMakesEveryMissingParent) {
  platform.createFolders(temp.path(u"a\\b\\c"));
  platform.createFolders(temp.path(u"a\\b\\c"));
  EXPECT_TRUE(platform.exists(temp.path(u"a\\b\\c")));

  WriteTestFile(temp.path(u"file"), "x");
  try {
    platform.createFolders(temp.path(u"file\\below"));
    FAIL() << "created a folder below a file";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "create_directories");
    // The error names the whole path that was asked for, not the parent at which the work stopped.
    EXPECT_EQ(error.path(), temp.path(u"file\\below"));
  }
}

TEST_F(PlatformTest, CopyOfAFileKeepsItsTimeAndReplacesTheTarget) {
  WriteTestFile(temp.path(u"source.txt"), "new content");
  platform.setLastWriteTime(temp.path(u"source.txt"), kSomeTime);
  // The old content has 27 characters and the new one 11. A copy that wrote over the start without
  // cutting the file would leave the last 16 behind, and the comparison below would show them.
  WriteTestFile(temp.path(u"target.txt"), "old content that was longer");
  platform.setLastWriteTime(temp.path(u"target.txt"), kOtherTime);

  CopyTree(temp.path(u"source.txt"), temp.path(u"target.txt"));

  EXPECT_EQ(ReadTestFile(temp.path(u"target.txt")), "new content");
  EXPECT_EQ(LastWriteTimeOf(temp.path(), u"target.txt"), kSomeTime);
  // The source must still be there with its content: this is a copy, not a move.
  EXPECT_EQ(ReadTestFile(temp.path(u"source.txt")), "new content");
}

TEST_F(PlatformTest, CopySingleFileKeepsItsTimeAndReplacesTheTarget) {
  WriteTestFile(temp.path(u"log.txt"), "line 1\nline 2\n");
  platform.setLastWriteTime(temp.path(u"log.txt"), kSomeTime);
  WriteTestFile(temp.path(u"archive.txt"), "old");

  // The first call replaces an existing file, the second makes a new one. Both must end with the
  // same bytes.
  platform.copySingleFile(temp.path(u"log.txt"), temp.path(u"archive.txt"));
  platform.copySingleFile(temp.path(u"log.txt"), temp.path(u"fresh.txt"));

  EXPECT_EQ(ReadTestFile(temp.path(u"archive.txt")), "line 1\nline 2\n");
  EXPECT_EQ(ReadTestFile(temp.path(u"fresh.txt")), "line 1\nline 2\n");
  EXPECT_EQ(LastWriteTimeOf(temp.path(), u"archive.txt"), kSomeTime);
  EXPECT_EQ(ListByName(temp.path()).size(), 3u);  // nothing left over beside the files
}

TEST_F(PlatformTest, CopyOfAFolderCopiesTheWholeTree) {
  WriteTestFile(temp.path(u"source\\top.txt"), "top");
  WriteTestFile(temp.path(u"source\\sub\\deep\\leaf.txt"), std::string(100000, 'x'));
  // Nothing is written into this folder, so it reaches the target only if the copy handles folders
  // as entries of their own and not merely as parents of files.
  platform.createFolders(temp.path(u"source\\empty"));
  platform.setLastWriteTime(temp.path(u"source\\sub\\deep\\leaf.txt"), kSomeTime);

  CopyTree(temp.path(u"source"), temp.path(u"target"));

  EXPECT_EQ(ReadTestFile(temp.path(u"target\\top.txt")), "top");
  EXPECT_EQ(ReadTestFile(temp.path(u"target\\sub\\deep\\leaf.txt")), std::string(100000, 'x'));
  EXPECT_EQ(LastWriteTimeOf(temp.path(u"target\\sub\\deep"), u"leaf.txt"), kSomeTime);
  const auto top = ListByName(temp.path(u"target"));
  // The three entries are top.txt, sub and empty.
  ASSERT_EQ(top.size(), 3u);
  EXPECT_TRUE(IsFolder(top.at(u"empty")));
  EXPECT_TRUE(ListByName(temp.path(u"target\\empty")).empty());
}

// An existing target folder is merged into: a file of the same name is replaced, and one that only
// the target has survives. CopyTree therefore does not make the target equal to the source.
TEST_F(PlatformTest, CopyOfAFolderIntoAnExistingFolderMergesAndReplaces) {
  WriteTestFile(temp.path(u"source\\same.txt"), "from source");
  WriteTestFile(temp.path(u"target\\same.txt"), "from target");
  WriteTestFile(temp.path(u"target\\other.txt"), "kept");

  CopyTree(temp.path(u"source"), temp.path(u"target"));

  EXPECT_EQ(ReadTestFile(temp.path(u"target\\same.txt")), "from source");
  EXPECT_EQ(ReadTestFile(temp.path(u"target\\other.txt")), "kept");
}

// The file keeps its own name below the folder. A source folder behaves differently: its content
// goes straight into an existing target folder, as the test before this one shows.
TEST_F(PlatformTest, CopyOfAFileOntoAFolderPutsItInside) {
  WriteTestFile(temp.path(u"a.txt"), "content");
  platform.createFolder(temp.path(u"folder"));

  CopyTree(temp.path(u"a.txt"), temp.path(u"folder"));

  EXPECT_EQ(ReadTestFile(temp.path(u"folder\\a.txt")), "content");
}

// Checks both the separate fields, which callers can act on, and the text of what(), which must
// hold the operation, the reason and both paths in their console form.
TEST_F(PlatformTest, CopyFailureNamesTheOperationThePathsAndTheReason) {
  const std::u16string source = temp.path(u"missing.txt");
  const std::u16string target = temp.path(u"target.txt");
  try {
    CopyTree(source, target);
    FAIL() << "copied a missing file";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "copy");
    EXPECT_EQ(error.path(), source);
    EXPECT_EQ(error.path2(), target);
    EXPECT_FALSE(error.reason().empty());
    const std::string what = error.what();
    EXPECT_NE(what.find("copy"), std::string::npos) << what;
    EXPECT_NE(what.find(error.reason()), std::string::npos) << what;
    EXPECT_NE(what.find(ToConsolePath(source)), std::string::npos) << what;
    EXPECT_NE(what.find(ToConsolePath(target)), std::string::npos) << what;
  }
  // A failed copy must not leave an empty or partial file under the target's name.
  EXPECT_FALSE(platform.exists(target));
}

// Same failure as in the test above, but the operation reads "copy_file" where CopyTree gives
// "copy", so the two can be told apart.
TEST_F(PlatformTest, CopySingleFileFailureIsACopyFileError) {
  try {
    platform.copySingleFile(temp.path(u"missing.txt"), temp.path(u"target.txt"));
    FAIL() << "copied a missing file";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "copy_file");
    EXPECT_EQ(error.path(), temp.path(u"missing.txt"));
    EXPECT_EQ(error.path2(), temp.path(u"target.txt"));
  }
}

// removeAll takes a folder with its content or a single file, and treats a path that is already
// gone as done, even when its parent is missing.
TEST_F(PlatformTest, RemoveAllRemovesATreeAndAcceptsAMissingPath) {
  WriteTestFile(temp.path(u"tree\\a.txt"), "a");
  WriteTestFile(temp.path(u"tree\\sub\\b.txt"), "b");
  platform.createFolders(temp.path(u"tree\\sub\\empty"));
  WriteTestFile(temp.path(u"single.txt"), "s");
  WriteTestFile(temp.path(u"kept.txt"), "k");

  platform.removeAll(temp.path(u"tree"));
  platform.removeAll(temp.path(u"single.txt"));
  platform.removeAll(temp.path(u"missing"));
  platform.removeAll(temp.path(u"missing\\below"));

  const auto entries = ListByName(temp.path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.count(u"kept.txt"), 1u);
}

TEST_F(PlatformTest, RemoveFileAcceptsAMissingFile) {
  WriteTestFile(temp.path(u"a.txt"), "a");
  platform.removeFile(temp.path(u"a.txt"));
  // The file is already gone here. An exception would escape the test body and fail it.
  platform.removeFile(temp.path(u"a.txt"));
  EXPECT_FALSE(platform.exists(temp.path(u"a.txt")));
}

TEST_F(PlatformTest, RenameMovesAndReplacesAnExistingFile) {
  WriteTestFile(temp.path(u"from.txt"), "new");
  WriteTestFile(temp.path(u"to.txt"), "old");
  platform.rename(temp.path(u"from.txt"), temp.path(u"to.txt"));
  EXPECT_EQ(ReadTestFile(temp.path(u"to.txt")), "new");
  EXPECT_FALSE(platform.exists(temp.path(u"from.txt")));

  // A folder can be renamed as well, and its content goes with it. The new name is free in this
  // case.
  WriteTestFile(temp.path(u"latest_1\\file.txt"), "mirror");
  platform.rename(temp.path(u"latest_1"), temp.path(u"latest_2"));
  EXPECT_EQ(ReadTestFile(temp.path(u"latest_2\\file.txt")), "mirror");
  EXPECT_FALSE(platform.exists(temp.path(u"latest_1")));
}

TEST_F(PlatformTest, RenameFailureNamesBothPaths) {
  try {
    platform.rename(temp.path(u"missing"), temp.path(u"to"));
    FAIL() << "renamed a missing entry";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "rename");
    EXPECT_EQ(error.path(), temp.path(u"missing"));
    EXPECT_EQ(error.path2(), temp.path(u"to"));
  }
}

// Unlike rename, which replaces an existing file, moveEntry refuses a taken target. Success comes
// back as MoveOutcome::Moved, and the refusals below raise.
TEST_F(PlatformTest, MoveTakesAFileOrAWholeFolderAndNeverReplaces) {
  WriteTestFile(temp.path(u"mirror\\a.txt"), "a");
  WriteTestFile(temp.path(u"mirror\\photos\\2023\\b.jpg"), "b");
  platform.createFolder(temp.path(u"history"));

  EXPECT_EQ(platform.moveEntry(temp.path(u"mirror\\a.txt"), temp.path(u"history\\a.txt")),
            MoveOutcome::Moved);
  EXPECT_EQ(platform.moveEntry(temp.path(u"mirror\\photos"), temp.path(u"history\\photos")),
            MoveOutcome::Moved);
  EXPECT_EQ(ReadTestFile(temp.path(u"history\\a.txt")), "a");
  EXPECT_EQ(ReadTestFile(temp.path(u"history\\photos\\2023\\b.jpg")), "b");
  EXPECT_FALSE(platform.exists(temp.path(u"mirror\\a.txt")));
  EXPECT_FALSE(platform.exists(temp.path(u"mirror\\photos")));

  // An entry at the target, a file or an empty folder, is never replaced; a missing source
  // raises too.
  WriteTestFile(temp.path(u"mirror\\a.txt"), "second a");
  // Two empty folders matter because a plain POSIX rename silently replaces an empty folder, so an
  // implementation has to rule that case out itself.
  platform.createFolder(temp.path(u"mirror\\empty"));
  platform.createFolder(temp.path(u"history\\empty"));
  // In turn: a file onto a file, a folder onto an empty folder, and a source that does not exist.
  const std::pair<const char16_t*, const char16_t*> refused[] = {
      {u"mirror\\a.txt", u"history\\a.txt"},
      {u"mirror\\empty", u"history\\empty"},
      {u"mirror\\missing", u"history\\missing"},
  };
  for (const auto& [from, to] : refused) {
    SCOPED_TRACE(ToUtf8(from));
    try {
      platform.moveEntry(temp.path(from), temp.path(to));
      FAIL() << "moved";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.operation(), "move");
      EXPECT_EQ(error.path(), temp.path(from));
      EXPECT_EQ(error.path2(), temp.path(to));
    }
  }
  // A refused move changes neither side: the target keeps its old content, and the source is still
  // in its place.
  EXPECT_EQ(ReadTestFile(temp.path(u"history\\a.txt")), "a");
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\a.txt")), "second a");
}

TEST_F(PlatformTest, HardLinkGivesAFileASecondNameThatOutlivesTheFirst) {
  WriteTestFile(temp.path(u"history\\a.jpg"), "photo");
  platform.setLastWriteTime(temp.path(u"history\\a.jpg"), kSomeTime);
  platform.createFolder(temp.path(u"mirror"));

  // Fatal if no link was made, since what follows needs both names to lead to the same file.
  ASSERT_EQ(platform.createHardLink(temp.path(u"history\\a.jpg"), temp.path(u"mirror\\b.jpg")),
            LinkOutcome::Linked);
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\b.jpg")), "photo");
  EXPECT_EQ(LastWriteTimeOf(temp.path(u"mirror"), u"b.jpg"), kSomeTime);
  // What the store does to a mirror file, replacing it by a rename or removing it, leaves the
  // other name as it was.
  WriteTestFile(temp.path(u"new.jpg"), "edited");
  // The rename makes the name b.jpg lead to another file and leaves the linked data alone. Writing
  // into b.jpg in place would have changed history\\a.jpg too, because both names share one
  // content.
  platform.rename(temp.path(u"new.jpg"), temp.path(u"mirror\\b.jpg"));
  EXPECT_EQ(ReadTestFile(temp.path(u"history\\a.jpg")), "photo");
  platform.removeFile(temp.path(u"history\\a.jpg"));
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\b.jpg")), "edited");

  // An existing name is never replaced; a missing file or parent folder raises too.
  WriteTestFile(temp.path(u"history\\c.jpg"), "c");
  // In turn: the new name is taken, the file to link is missing, and the folder for the new name
  // is missing.
  const std::pair<const char16_t*, const char16_t*> refused[] = {
      {u"history\\c.jpg", u"mirror\\b.jpg"},
      {u"history\\missing.jpg", u"mirror\\d.jpg"},
      {u"history\\c.jpg", u"missing\\c.jpg"},
  };
  for (const auto& [existing, link] : refused) {
    // Traces the link and not the existing file, because history\\c.jpg appears in two of the
    // cases.
    SCOPED_TRACE(ToUtf8(link));
    try {
      platform.createHardLink(temp.path(existing), temp.path(link));
      FAIL() << "linked";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.operation(), "create_hard_link");
      EXPECT_EQ(error.path(), temp.path(existing));
      EXPECT_EQ(error.path2(), temp.path(link));
    }
  }
  EXPECT_EQ(ReadTestFile(temp.path(u"mirror\\b.jpg")), "edited");
  EXPECT_FALSE(platform.exists(temp.path(u"mirror\\d.jpg")));
}

// An identity is only compared for equality: asking twice for one folder gives equal values,
// another folder gives a different one, and a missing folder gives none.
TEST_F(PlatformTest, FolderIdentityTellsFoldersApart) {
  platform.createFolder(temp.path(u"one"));
  platform.createFolder(temp.path(u"two"));
  const auto one = platform.folderIdentity(temp.path(u"one"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(platform.folderIdentity(temp.path(u"one")), one);
  EXPECT_NE(platform.folderIdentity(temp.path(u"two")), one);
  EXPECT_FALSE(platform.folderIdentity(temp.path(u"missing")).has_value());
}

// Results are compared only with each other, never with a fixed text, so the test holds wherever
// the temporary folder lies.
TEST_F(PlatformTest, ResolvedPathsOfTheSameFolderAreEqual) {
  platform.createFolders(temp.path(u"a\\b"));
  const auto resolved = platform.resolvedPath(temp.path(u"a\\b"));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(platform.resolvedPath(temp.path(u"a\\b")), resolved);
  const auto parent = platform.resolvedPath(temp.path(u"a"));
  ASSERT_TRUE(parent.has_value());
  // A folder's resolved path starts with that of its parent, so one resolved path can be tested
  // for lying below another.
  EXPECT_EQ(resolved->substr(0, parent->size()), *parent);
  EXPECT_GT(resolved->size(), parent->size());
  EXPECT_FALSE(platform.resolvedPath(temp.path(u"missing")).has_value());
}

// The lock is taken on the file the caller names, which stays.
TEST_F(PlatformTest, FolderLockIsHeldUntilReleased) {
  auto first = platform.tryLockFolder(temp.path(), u"a.lock");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(platform.exists(temp.path(u"a.lock")));
  // A second attempt fails at once with null, even within the same process. A lock owned by the
  // process as a whole, as POSIX record locks are, would let it through.
  EXPECT_EQ(platform.tryLockFolder(temp.path(), u"a.lock"), nullptr);
  first.reset();
  // The lock returned here is a temporary, released again at the end of the statement.
  EXPECT_NE(platform.tryLockFolder(temp.path(), u"a.lock"), nullptr);
  EXPECT_TRUE(platform.exists(temp.path(u"a.lock")));
}

// The note is how a run cut off by a power cut tells the next one: it must outlive the lock,
// and a shorter note must not keep the end of a longer one.
TEST_F(PlatformTest, FolderLockNoteOutlivesTheLockAndIsReplacedWhole) {
  auto lock = platform.tryLockFolder(temp.path(), u"a.lock");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->note(), "");
  lock->writeNote("a longer first note\n");
  lock->writeNote("short\n");
  // The first note has 20 characters and the second 6. Without cutting the file, the last 14 of
  // the first, "er first note" and its line feed, would still follow "short".
  EXPECT_EQ(lock->note(), "short\n");
  // Must come before the next attempt: an assignment evaluates its right side first, so the old
  // lock would still be held and the attempt would give null.
  lock.reset();

  lock = platform.tryLockFolder(temp.path(), u"a.lock");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->note(), "short\n");
  // An empty note clears the old one, which leaves the file reading as it did when it was new.
  lock->writeNote("");
  EXPECT_EQ(lock->note(), "");
}

// That data has reached the disk cannot be seen from here, so for an existing folder the test only
// asks that the call does not raise.
TEST_F(PlatformTest, SyncOfAFoldersFileSystemFailsOnlyForAMissingFolder) {
  WriteTestFile(temp.path(u"folder\\file.txt"), "to disk");
  platform.syncFileSystemOf(temp.path(u"folder"));
  try {
    platform.syncFileSystemOf(temp.path(u"missing"));
    FAIL() << "synced a missing folder";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "sync");
    EXPECT_EQ(error.path(), temp.path(u"missing"));
  }
}

TEST_F(PlatformTest, LogOutputReachesTheFileOnFlush) {
  auto output = platform.createLogOutput(temp.path(u"log.txt"));
  ASSERT_NE(output, nullptr);
  output->write("first ");
  output->write("second");
  output->flush();
  // Read while `output` is still open, so it is flush and not the closing of the file that must
  // bring the text there. The two writes are joined with nothing between them.
  EXPECT_EQ(ReadTestFile(temp.path(u"log.txt")), "first second");
  // A log that cannot be opened gives null instead of an exception, so callers have to check the
  // result.
  EXPECT_EQ(platform.createLogOutput(temp.path(u"missing\\log.txt")), nullptr);
}

// The call itself makes the folder, and a repeated call must accept the one already there and give
// the same path.
TEST_F(PlatformTest, TemporaryLogFolderExistsAndIsStable) {
  const std::u16string folder = platform.temporaryLogFolder(u"TessaleafTests");
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(platform.exists(folder));
  EXPECT_EQ(platform.temporaryLogFolder(u"TessaleafTests"), folder);
}

}  // namespace
}  // namespace tessaleaf

namespace tessaleaf {
namespace {

// FAT keeps local time. exFAT keeps each time's offset from UTC beside it, but a camera or a
// stick written elsewhere may leave it out, and Windows then reads the time as local: such a
// disk's times read one hour off after a change of daylight saving time, as FAT's do.
TEST(WindowsVolumeTraitsTest, TheFileSystemsNameGivesItsTimePrecisionAndBase) {
  // Precision counts FileTime units of 100 nanoseconds: 1 keeps every unit, 100'000 is 10
  // milliseconds, and 20'000'000 is 2 seconds.
  struct Case {
    const char16_t* name;
    std::int64_t precision;
    TimeBase base;
  };
  constexpr TimeBase kUtc = TimeBase::Utc;
  constexpr TimeBase kLocal = TimeBase::Local;
  // The lower-case "fat16" shows that the name is matched without regard to case.
  const Case cases[] = {
      {u"NTFS", 1, kUtc},
      {u"ReFS", 1, kUtc},
      {u"exFAT", 100'000, kLocal},
      {u"FAT", 20'000'000, kLocal},
      {u"FAT32", 20'000'000, kLocal},
      {u"fat16", 20'000'000, kLocal},
      {u"", 1, kUtc},  // unknown: nothing a change could hide in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    // WindowsVolumeTraits works from the name alone and asks no volume, so this table can be
    // checked on every system. Names are expected to ignore case throughout.
    EXPECT_EQ(WindowsVolumeTraits(c.name),
              (VolumeTraits{c.precision, NameCase::Insensitive, c.base}));
  }
}

// The folder of a test lies on an ordinary disk: every unit of time kept. Case is ignored on
// Windows (and under Wine), kept on Linux.
TEST(VolumeTraitsTest, AnOrdinaryFolderKeepsEveryUnitOfTime) {
  testing::TempFolder temp;
  // The tests above that compare kSomeTime exactly depend on this: a volume with steps of 2
  // seconds could not store its last digits.
  EXPECT_EQ(NativePlatform().volumeTraitsOf(temp.path()).timePrecision, 1);
}

}  // namespace
}  // namespace tessaleaf
