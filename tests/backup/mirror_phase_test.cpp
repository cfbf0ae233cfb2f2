// Updating the mirror (mirror_phase.cpp): failed copies, files that change while they are
// copied, and the counts of the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "paths/text.h"
#include "platform/content_hash.h"
#include "platform/platform.h"
#include "progress/progress_meter.h"
#include "store/record_reader.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::Follows;
using testing::NamesIn;

using MirrorPhaseTest = testing::BackupRunFixture;

// Meant: the run empties the mirror (the refusal without it is Preflight's:
// AnEmptySourceStopsTheRunWhileTheMirrorHoldsEntries).
TEST_F(MirrorPhaseTest, AnAllowedEmptySourceEmptiesTheMirror) {
  AddFile(temp.path(), u"src\\docs\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  platform.removeAll(temp.path(u"src\\docs"));
  Settings meant = settings();
  meant.allowEmptySource = true;
  EXPECT_EQ(run(meant), RunOutcome::Completed);
  EXPECT_TRUE(Follows(lines(), "Executing : ", "DELETE \\docs")) << console;
  EXPECT_EQ(NamesIn(mirror()), std::set<std::string>{});
}

TEST_F(MirrorPhaseTest, AFailedCopyCompletesTheRunWithFailures) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  AddFile(temp.path(), u"src\\c.txt", "c");
  platform.refuseCopiesEndingWith(u"\\c.txt");
  const std::u16string previousMirror = mirror();

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  EXPECT_TRUE(Follows(lines(), "ADD \\c.txt", "   COPY ERROR : \\c.txt : Access is denied."))
      << console;
  // The other actions still ran.
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "changed a");
  EXPECT_NE(mirror(), previousMirror);
}

// Two pieces of a copy's 1 MiB buffer, all `fill`.
std::string TwoPieces(char fill) { return std::string((1u << 20) + 1, fill); }

// A file another program rewrites while every attempt copies it is one COPY ERROR line with
// the reason, and status 2: an addition leaves nothing under its name, a replacement the
// version before it (put back from the run's history), and the record vouches for nothing the
// copies read. Rewritten during its first copy only, it is copied again, whole, and its
// record's hash is that of the content copied.
TEST_F(MirrorPhaseTest, AFileThatChangesWhileItIsCopiedIsCopiedAgainAndNeverStoredMixed) {
  const std::string before = TwoPieces('b');
  AddFile(temp.path(), u"src\\kept.bin", before);
  ASSERT_EQ(run(settings()), RunOutcome::Completed) << console;
  AddFile(temp.path(), u"src\\kept.bin", TwoPieces('c'),
          testing::kTestFileTime + 10 * kTicksPerSecond);
  AddFile(temp.path(), u"src\\new.bin", TwoPieces('n'));

  platform.rewriteSourcesIn(temp.path(u"src"), kCopyAttempts);
  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  const std::string error = std::string(" : ") + kChangedWhileCopied;
  EXPECT_TRUE(Follows(lines(), "REPLACE \\kept.bin", "   COPY ERROR : \\kept.bin" + error))
      << console;
  EXPECT_TRUE(Follows(lines(), "ADD \\new.bin", "   COPY ERROR : \\new.bin" + error)) << console;
  EXPECT_EQ(HashOf(testing::ReadTestFile(JoinPath(mirror(), u"kept.bin"))), HashOf(before));
  EXPECT_EQ(NamesIn(mirror()), std::set<std::string>{"kept.bin"});
  for (const RecordedHash& hashed : newestRecordHashes()) {
    // Only the version put back is vouched for.
    EXPECT_EQ(hashed.relativePath, u"\\kept.bin");
    EXPECT_EQ(hashed.hash, HashOf(before));
  }

  platform.rewriteSourcesIn(temp.path(u"src"), 1);
  EXPECT_EQ(run(settings()), RunOutcome::Completed) << console;
  std::map<std::u16string, ContentHash> recorded;
  for (const RecordedHash& hashed : newestRecordHashes())
    recorded[hashed.relativePath] = hashed.hash;
  for (const std::u16string name : {u"kept.bin", u"new.bin"}) {
    const ContentHash copied = HashOf(platform.rewrittenContent(temp.path(u"src\\" + name)));
    EXPECT_EQ(HashOf(testing::ReadTestFile(JoinPath(mirror(), name))), copied) << ToUtf8(name);
    EXPECT_EQ(recorded[u"\\" + name], copied) << ToUtf8(name);
  }
}

// A first backup of one large folder moves the status line's counts folder by folder, well
// before its one action ends; the counts still end at the totals, a failed file included,
// and nothing is counted twice.
TEST_F(MirrorPhaseTest, TheCountsRiseWhileANewFolderIsCopied) {
  AddFile(temp.path(), u"src\\big\\f0.txt", "0123456789");
  AddFile(temp.path(), u"src\\big\\a\\1.txt", "a");
  AddFile(temp.path(), u"src\\big\\a\\2.txt", "aa");
  AddFile(temp.path(), u"src\\big\\b\\locked.txt", "lll");
  AddFile(temp.path(), u"src\\big\\b\\x.txt", "xxxx");
  AddFile(temp.path(), u"src\\big\\c\\y.txt", "yyyyy");
  AddFile(temp.path(), u"src\\z.txt", "z");
  ProgressMeter meter(platform);
  platform.readMeterAtCopies(&meter, u"\\z.txt");
  platform.refuseCopiesEndingWith(u"\\locked.txt");

  EXPECT_EQ(run(settings(), &meter), RunOutcome::CompletedWithFailures);

  // Read as big, big\a, big\b and big\c start their copies, then as z.txt does.
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
  for (const ProgressReading& reading : platform.meterReadings()) {
    EXPECT_EQ(reading.phase, "Updating mirror");
    EXPECT_EQ(reading.totalFiles, 7);
    EXPECT_EQ(reading.totalBytes, 26);
    counts.emplace_back(reading.files, reading.bytes);
  }
  EXPECT_EQ(counts, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                        {0, 0}, {1, 10}, {3, 13}, {5, 20}, {6, 25}}));
}

// A run that removes many entries from the mirror showed "0/0 files" while it removed them:
// the deletions count the entries the mirror's scan saw at and below each deleted path.
TEST_F(MirrorPhaseTest, TheDeletionsCountTheEntriesTheyRemove) {
  AddFile(temp.path(), u"src\\keep.txt", "k");  // a source left empty would stop the run
  AddFile(temp.path(), u"src\\a\\1.txt", "1");
  AddFile(temp.path(), u"src\\a\\b\\2.txt", "2");
  AddFile(temp.path(), u"src\\c.txt", "c");
  AddFile(temp.path(), u"src\\d.txt", "d");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  for (const char16_t* gone : {u"src\\a", u"src\\c.txt", u"src\\d.txt"}) {
    NativePlatform().removeAll(temp.path(gone));
  }
  ProgressMeter meter(platform);
  platform.readMeterAtMirrorRemovals(&meter);

  EXPECT_EQ(run(settings(), &meter), RunOutcome::Completed);

  std::vector<std::int64_t> done;
  for (const ProgressReading& reading : platform.meterReadings()) {
    EXPECT_EQ(reading.phase, "Deleting from mirror");
    EXPECT_EQ(reading.kind, PhaseKind::Entries);
    EXPECT_EQ(reading.totalEntries, 6);  // a, a\1.txt, a\b, a\b\2.txt, c.txt, d.txt
    done.push_back(reading.entries);
  }
  EXPECT_EQ(done, (std::vector<std::int64_t>{0, 4, 5}));
}

// The links of the newest run's record: "new <- saved".
std::vector<std::string> NewestRecordLinks(const std::u16string& store) {
  const std::u16string records = store + u"\\.tessaleaf\\runs";
  const std::set<std::string> names = NamesIn(records);
  std::vector<std::string> links;
  const std::optional<RunRecord> record =
      ParseRunRecord(testing::ReadTestFile(JoinPath(records, FromUtf8(*names.rbegin()))));
  if (!record) return {"no record"};
  for (const RecordedAction& action : record->actions) {
    for (const RecordedLink& link : action.links) {
      links.push_back(ToUtf8(link.relativePath) + " <- " + ToUtf8(link.savedPath));
    }
  }
  return links;
}

// A folder moved deeper with one of its files changed: the others are links to their versions
// saved in history, copied from nowhere, and the record names each with its version; the
// changed one is copied. Listed as additions are. The status line counts each linked file done
// at once and leaves its bytes out of the bytes to copy.
TEST_F(MirrorPhaseTest, AMovedFolderIsLinkedToItsSavedVersionsAndOnlyAChangedFileIsCopied) {
  AddFile(temp.path(), u"src\\photos\\a.jpg", "aaaa");
  AddFile(temp.path(), u"src\\photos\\sub\\b.jpg", "bbbbbbbb");
  AddFile(temp.path(), u"src\\photos\\c.jpg", "cc");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string firstMirror = mirror();
  platform.createFolders(temp.path(u"src\\pictures"));
  platform.rename(temp.path(u"src\\photos"), temp.path(u"src\\pictures\\2026"));
  AddFile(temp.path(), u"src\\pictures\\2026\\c.jpg", "ccc",
          testing::kTestFileTime + kTicksPerSecond);
  AddFile(temp.path(), u"src\\z.txt", "z");
  ProgressMeter meter(platform);
  platform.readMeterAtCopies(&meter, u"\\z.txt");
  const int copiedBefore = platform.filesCopied();

  EXPECT_EQ(run(settings(), &meter), RunOutcome::Completed) << console;

  EXPECT_TRUE(Follows(lines(), "DELETE \\photos", "ADD \\pictures")) << console;
  EXPECT_EQ(platform.filesCopied() - copiedBefore, 2);  // c.jpg and z.txt
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\pictures\\2026\\a.jpg"), "aaaa");
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\pictures\\2026\\sub\\b.jpg"), "bbbbbbbb");
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\pictures\\2026\\c.jpg"), "ccc");
  const std::u16string history =
      temp.path(u"dst\\history\\") + firstMirror.substr(firstMirror.rfind(u'_') + 1);
  EXPECT_EQ(testing::ReadTestFile(history + u"\\photos\\sub\\b.jpg"), "bbbbbbbb");
  EXPECT_EQ(testing::ReadTestFile(history + u"\\photos\\c.jpg"), "cc");
  std::vector<std::string> links = NewestRecordLinks(temp.path(u"dst"));
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links,
            (std::vector<std::string>{"\\pictures\\2026\\a.jpg <- \\photos\\a.jpg",
                                      "\\pictures\\2026\\sub\\b.jpg <- \\photos\\sub\\b.jpg"}));
  // Read as z.txt's copy starts: the folder's three files done, of them only c.jpg's bytes.
  ASSERT_FALSE(platform.meterReadings().empty());
  const ProgressReading& atZ = platform.meterReadings().back();
  EXPECT_EQ(atZ.totalFiles, 4);
  EXPECT_EQ(atZ.totalBytes, 4);
  EXPECT_EQ(atZ.files, 3);
  EXPECT_EQ(atZ.bytes, 3);
}

// A volume that makes no hard links is asked once: every file is then copied as before, with
// no line of its own, and the record names no link.
TEST_F(MirrorPhaseTest, AVolumeWithoutHardLinksIsAskedOnceAndTheFilesAreCopied) {
  for (const char16_t* name : {u"src\\old\\a.txt", u"src\\old\\b.txt", u"src\\old\\c.txt"}) {
    AddFile(temp.path(), name, "same");
  }
  AddFile(temp.path(), u"src\\moved.txt", "moved");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  platform.rename(temp.path(u"src\\old"), temp.path(u"src\\new"));
  platform.createFolders(temp.path(u"src\\deep"));
  platform.rename(temp.path(u"src\\moved.txt"), temp.path(u"src\\deep\\moved.txt"));
  platform.answerLinksWith(LinkOutcome::NotSupported);
  const int askedBefore = platform.linksAsked();
  const int copiedBefore = platform.filesCopied();

  EXPECT_EQ(run(settings()), RunOutcome::Completed) << console;

  EXPECT_EQ(platform.linksAsked() - askedBefore, 1);
  EXPECT_EQ(platform.filesCopied() - copiedBefore, 4);
  for (const std::string& line : lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\deep\\moved.txt"), "moved");
  EXPECT_EQ(NewestRecordLinks(temp.path(u"dst")), std::vector<std::string>{});
}

// A run that compares contents trusts no size and time for contents: what it adds it copies.
TEST_F(MirrorPhaseTest, ARunThatComparesContentsCopiesMovedFiles) {
  AddFile(temp.path(), u"src\\old\\a.txt", "aaa");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  platform.rename(temp.path(u"src\\old"), temp.path(u"src\\new"));
  Settings comparing = settings();
  comparing.compareContents = true;
  const int askedBefore = platform.linksAsked();
  const int copiedBefore = platform.filesCopied();

  EXPECT_EQ(run(comparing), RunOutcome::Completed) << console;

  EXPECT_EQ(platform.linksAsked() - askedBefore, 0);
  EXPECT_EQ(platform.filesCopied() - copiedBefore, 1);
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\new\\a.txt"), "aaa");
}

}  // namespace
}  // namespace tessaleaf
