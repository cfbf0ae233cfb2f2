#include "backup/backup_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup/settings.h"
#include "filter/rules.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/content_hash.h"
#include "platform/platform.h"
#include "progress/progress_meter.h"
#include "store/run_record.h"
#include "support/coarse_times.h"
#include "support/console_capture.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"
#include "time/timestamp.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::CoarseTimesPlatform;
using testing::ConsoleCapturePlatform;
using testing::Rounding;
using testing::TempFolder;

// 2024-03-05 14:25:30 UTC, in 100-nanosecond units since 1970.
constexpr std::int64_t kRunMoment = 17'096'487'300'000'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// The real file system, with the faults and the clock a test asks for.
class RunPlatform : public CoarseTimesPlatform<ConsoleCapturePlatform> {
  using Base = CoarseTimesPlatform<ConsoleCapturePlatform>;

 public:
  // Copies to a target ending with `tail` fail, as a locked file or a full disk makes them.
  void refuseCopiesEndingWith(std::u16string tail) { refusedCopy_ = std::move(tail); }
  // The listing of `folder` fails at once, as a folder without read access does.
  void refuseListing(std::u16string folder) { refusedListing_ = std::move(folder); }
  // The clock starts at `start` and moves on by `step` at every reading; UTC is local time.
  void steppingClock(std::int64_t start, std::int64_t step) {
    clock_ = start;
    clockStep_ = step;
  }

  // Each folder's file copy and each copy of a file ending with `tail` first reads `meter`:
  // the counts a status line shows at that moment.
  void readMeterAtCopies(const ProgressMeter* meter, std::u16string tail) {
    meter_ = meter;
    readAtFile_ = std::move(tail);
  }
  const std::vector<ProgressReading>& meterReadings() const { return readings_; }
  // Each removal of a whole entry in the mirror first reads `meter`.
  void readMeterAtMirrorRemovals(const ProgressMeter* meter) { removalMeter_ = meter; }
  void removeAll(const std::u16string& path) override {
    if (removalMeter_ != nullptr && path.find(u"latest_") != std::u16string::npos) {
      readings_.push_back(removalMeter_->read());
    }
    ConsoleCapturePlatform::removeAll(path);
  }
  void copyFiles(const std::u16string& sourceFolder, const std::u16string& targetFolder,
                 std::span<const EntryInfo> files,
                 const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                 CopyWrite write = CopyWrite::InPlaceWhenNew) override {
    if (meter_ != nullptr) readings_.push_back(meter_->read());
    const ShortCopies shortCopies(*this);
    Base::copyFiles(sourceFolder, targetFolder, files, onFailure, write);
  }
  // Copies to a target ending with `tail` come out short by `shortfall`, as Windows copies do
  // to a destination that cannot hold named streams or encrypt.
  void shortCopiesEndingWith(std::u16string tail, CopyShortfall shortfall, std::string detail) {
    shortTail_ = std::move(tail);
    shortfall_ = shortfall;
    shortDetail_ = std::move(detail);
  }
  // The folders made private, in order; each call answers `refusal` once one is set.
  const std::vector<std::u16string>& privateFolders() const { return privateFolders_; }
  void refuseKeepingPrivate(std::string refusal) { privacyRefusal_ = std::move(refusal); }
  std::string keepPrivate(const std::u16string& folder) override {
    privateFolders_.push_back(folder);
    return privacyRefusal_;
  }

  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew) override {
    if (meter_ != nullptr && !readAtFile_.empty() && target.ends_with(readAtFile_)) {
      readings_.push_back(meter_->read());
    }
    if (!refusedCopy_.empty() && target.ends_with(refusedCopy_)) {
      throw FileSystemError("copy_file", source, target, "Access is denied.");
    }
    const RewrittenSource rewritten(*this, source);
    const ShortCopies shortCopies(*this);
    Base::copySingleFile(source, target, write);
  }
  // Each copy of one file (not a folder's) from `folder` has its source rewritten in place (as
  // many bytes, another content) right after its first piece, on each of its first `attempts`
  // attempts, as another program writing the file while it is copied does; such a file spans
  // two pieces of a copy.
  void rewriteSourcesIn(std::u16string folder, int attempts) {
    rewrittenFolder_ = std::move(folder);
    rewrittenAttempts_ = attempts;
  }
  // What the file at `source` holds after its last rewrite.
  const std::string& rewrittenContent(const std::u16string& source) {
    return rewrittenContents_[source];
  }
  // The files of `folder` ending with `tail` are listed as a cloud folder's placeholders
  // whose data is only online.
  void onlineOnly(std::u16string folder, std::u16string tail) {
    onlineFolder_ = std::move(folder);
    onlineTail_ = std::move(tail);
  }
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    if (folder == refusedListing_) return {ListingStatus::Failed, "Access is denied."};
    if (folder != onlineFolder_) return Base::listFolder(folder, onEntry);
    return Base::listFolder(folder, [&](EntryInfo&& entry) {
      if (entry.name.ends_with(onlineTail_)) entry.note = EntryNote::OnlineOnly;
      onEntry(std::move(entry));
    });
  }
  std::int64_t clockTicks() override {
    if (!clock_) return ConsoleCapturePlatform::clockTicks();
    const std::int64_t now = *clock_;
    *clock_ += clockStep_;
    return now;
  }
  // The destination's file system keeps times and matches names as `traits` say, whatever
  // the disk under the test really does.
  void volumeTraits(VolumeTraits traits) { traits_ = traits; }
  VolumeTraits volumeTraitsOf(const std::u16string& folder) override {
    return traits_ ? *traits_ : ConsoleCapturePlatform::volumeTraitsOf(folder);
  }
  // Moves into a target ending with `tail`, or with the tail of refused copies, fail (a copy
  // is made instead); every move, when `answer` is given, is answered so (a copy is made).
  void refuseMovesEndingWith(std::u16string tail) { refusedMove_ = std::move(tail); }
  void answerMoves(MoveOutcome answer) { moveAnswer_ = answer; }
  MoveOutcome moveEntry(const std::u16string& from, const std::u16string& to) override {
    if ((!refusedCopy_.empty() && to.ends_with(refusedCopy_)) ||
        (!refusedMove_.empty() && to.ends_with(refusedMove_))) {
      throw FileSystemError("move", from, to, "Access is denied.");
    }
    if (moveAnswer_) return *moveAnswer_;
    return ConsoleCapturePlatform::moveEntry(from, to);
  }
  // Renames of the mirror fail, as a folder held open by another program makes them.
  void refuseRenames() { refuseRenames_ = true; }
  void rename(const std::u16string& from, const std::u16string& to) override {
    if (refuseRenames_) throw FileSystemError("rename", from, to, "Access is denied.");
    ConsoleCapturePlatform::rename(from, to);
  }
  // Every flush of the destination is turned down with `reason`, as shares and some
  // file-system drivers answer a folder's flush ("Incorrect function.").
  void refuseFlushes(std::string reason) { refusedFlush_ = std::move(reason); }
  int flushes() const { return flushes_; }
  SyncResult syncFileSystemOf(const std::u16string& folder) override {
    ++flushes_;
    const SyncResult result = ConsoleCapturePlatform::syncFileSystemOf(folder);
    if (!refusedFlush_.empty()) return {refusedFlush_};
    return result;
  }
  // Temporary logs go to `folder`, where a test can see what runs leave behind.
  void keepTemporaryLogsIn(std::u16string folder) { temporaryLogs_ = std::move(folder); }
  std::u16string temporaryLogFolder(std::u16string_view name) override {
    if (temporaryLogs_.empty()) return ConsoleCapturePlatform::temporaryLogFolder(name);
    return temporaryLogs_;
  }
  void clearFaults() {
    refusedCopy_.clear();
    rewrittenFolder_.clear();
    refusedListing_.clear();
    refuseRenames_ = false;
    refusedFlush_.clear();
    onlineFolder_.clear();
    shortTail_.clear();
    privacyRefusal_.clear();
  }
  std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) override {
    return clock_ ? 0 : ConsoleCapturePlatform::utcOffsetMinutesAt(unixSeconds);
  }

 private:
  // While it lives, the copy of a file in the rewritten folder has its source rewritten as
  // rewriteSourcesIn says; the copies' listener hears all the copy tells.
  class RewrittenSource : public CopyListener {
   public:
    RewrittenSource(RunPlatform& platform, const std::u16string& source)
        : platform_(platform), source_(source), inner_(CurrentCopyListener()) {
      if (inner_ != nullptr && !platform_.rewrittenFolder_.empty() &&
          source.starts_with(platform_.rewrittenFolder_ + u"\\")) {
        listening_.emplace(static_cast<CopyListener&>(*this));
      }
    }
    void copiedBytes(std::uint64_t bytes) override {
      inner_->copiedBytes(bytes);
      if (++pieces_ % 2 == 1 && rewrites_ < platform_.rewrittenAttempts_) rewrite();
    }
    void copiedFile(const std::u16string& target, std::uint64_t size,
                    const ContentHash& hash) override {
      inner_->copiedFile(target, size, hash);
    }
    void copiedShort(const std::u16string& target, CopyShortfall shortfall,
                     const std::string& detail) override {
      inner_->copiedShort(target, shortfall, detail);
    }

   private:
    void rewrite() {
      ++rewrites_;
      std::string& content = platform_.rewrittenContents_[source_];
      content = NativePlatform().readFile(source_);
      for (char& byte : content) byte = static_cast<char>(byte + 1);
      NativePlatform().createAppendFile(source_)->append(content);
    }

    RunPlatform& platform_;
    const std::u16string& source_;
    CopyListener* inner_;
    std::optional<ScopedCopyListener> listening_;
    int pieces_ = 0;
    int rewrites_ = 0;
  };

  // While it lives, the copies' listener hears of the shortfall just before each matching
  // file is told copied, as the Windows copy tells it.
  class ShortCopies : public CopyListener {
   public:
    explicit ShortCopies(const RunPlatform& platform)
        : platform_(platform), inner_(CurrentCopyListener()) {
      if (inner_ != nullptr && !platform_.shortTail_.empty()) {
        listening_.emplace(static_cast<CopyListener&>(*this));
      }
    }
    void copiedBytes(std::uint64_t bytes) override { inner_->copiedBytes(bytes); }
    void copiedFile(const std::u16string& target, std::uint64_t size,
                    const ContentHash& hash) override {
      if (target.ends_with(platform_.shortTail_)) {
        inner_->copiedShort(target, platform_.shortfall_, platform_.shortDetail_);
      }
      inner_->copiedFile(target, size, hash);
    }

   private:
    const RunPlatform& platform_;
    CopyListener* inner_;
    std::optional<ScopedCopyListener> listening_;
  };

  std::u16string refusedCopy_;
  std::u16string rewrittenFolder_;
  int rewrittenAttempts_ = 0;
  std::map<std::u16string, std::string> rewrittenContents_;
  std::u16string refusedMove_;
  std::optional<MoveOutcome> moveAnswer_;
  std::u16string refusedListing_;
  std::optional<std::int64_t> clock_;
  std::int64_t clockStep_ = 0;
  std::optional<VolumeTraits> traits_;
  bool refuseRenames_ = false;
  std::u16string onlineFolder_;
  std::u16string onlineTail_;
  std::string refusedFlush_;
  int flushes_ = 0;
  std::u16string temporaryLogs_;
  std::u16string shortTail_;
  CopyShortfall shortfall_ = CopyShortfall::StreamsNotKept;
  std::string shortDetail_;
  std::vector<std::u16string> privateFolders_;
  std::string privacyRefusal_;
  const ProgressMeter* meter_ = nullptr;
  const ProgressMeter* removalMeter_ = nullptr;
  std::u16string readAtFile_;
  std::vector<ProgressReading> readings_;
};

// The names directly inside `folder`.
std::set<std::string> NamesIn(const std::u16string& folder) {
  std::set<std::string> names;
  NativePlatform().listFolder(folder,
                              [&names](EntryInfo&& entry) { names.insert(ToUtf8(entry.name)); });
  return names;
}

// The text of a log file with its line ends as the console shows them (the Windows build
// stores CR LF).
std::string LogText(const std::u16string& path) {
  std::string text = testing::ReadTestFile(path);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The console text, one element per line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Whether `lines` holds `wanted` right after the line `after`.
bool Follows(const std::vector<std::string>& lines, const std::string& after,
             const std::string& wanted) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == after) return lines[i + 1] == wanted;
  }
  return false;
}

class BackupRunTest : public ::testing::Test {
 protected:
  // Runs follow one another on a clock that moves a quarter second at every reading, so that
  // the next run starts in a later second without waiting for the real one.
  BackupRunTest() {
    AddFolder(temp.path(), u"src");
    AddFolder(temp.path(), u"dst");
    platform.steppingClock(kRunMoment, kTicksPerSecond / 4);
  }

  Settings settings(std::u16string source = {}, std::u16string destination = {}) const {
    return Settings(source.empty() ? temp.path(u"src") : source,
                    destination.empty() ? temp.path(u"dst") : destination);
  }

  // One run with the platform and its faults installed; `console` is the text it produced.
  // The faults are cleared afterwards.
  RunOutcome run(const Settings& runSettings, ProgressMeter* progress = nullptr) {
    const std::size_t earlier = platform.console().size();
    RunOutcome outcome;
    {
      ScopedPlatform scoped(platform);
      Logger logger;
      outcome = BackupRun(runSettings, logger, progress).run();
    }
    console = platform.console().substr(earlier);
    platform.clearFaults();
    return outcome;
  }

  std::vector<std::string> lines() const { return LinesOf(console); }

  // The one mirror folder of the store.
  std::u16string mirror() const { return mirror(temp.path(u"dst")); }
  std::u16string mirror(const std::u16string& store) const {
    for (const std::string& name : NamesIn(store)) {
      if (name.rfind("latest_", 0) == 0) return JoinPath(store, FromUtf8(name));
    }
    ADD_FAILURE() << "no mirror folder";
    return {};
  }

  // The hash lines of the newest run's record.
  std::vector<RecordedHash> newestRecordHashes() const {
    const std::u16string records = temp.path(u"dst\\.tessaleaf\\runs");
    const std::set<std::string> names = NamesIn(records);
    std::vector<RecordedHash> hashes;
    if (names.empty()) return hashes;
    const std::optional<RunRecord> record =
        ParseRunRecord(testing::ReadTestFile(JoinPath(records, FromUtf8(*names.rbegin()))));
    EXPECT_TRUE(record.has_value());
    if (!record) return hashes;
    for (const RecordedAction& action : record->actions) {
      hashes.insert(hashes.end(), action.hashes.begin(), action.hashes.end());
    }
    return hashes;
  }

  TempFolder temp;
  RunPlatform platform;
  std::string console;
};

TEST_F(BackupRunTest, ARunInTheSecondOfTheNewestMirrorTakesTheNextSecondsName) {
  AddFolder(temp.path(), u"dst\\latest_2024-03-05T142530+0000");
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(lines().front(), "Destination sub-folder : latest_2024-03-05T142531+0000");
  EXPECT_EQ(NamesIn(temp.path(u"dst")),
            (std::set<std::string>{".tessaleaf", ".tessaleaf.lock", "history", "logs",
                                   "latest_2024-03-05T142531+0000"}));
  EXPECT_EQ(NamesIn(temp.path(u"dst\\history")),
            std::set<std::string>{"2024-03-05T142530+0000"});
  EXPECT_EQ(NamesIn(temp.path(u"dst\\logs")),
            std::set<std::string>{"log_2024-03-05T142531+0000.txt"});
}

// The run's clock reads 2024-03-05 14:25:30, behind the newest run in the store: a clock set
// back, or a dead clock battery. The run takes the second after the newest name the store
// holds, so it never saves into an existing history folder nor replaces an archived log, and
// its retention deletes nothing: the old history folder and log would be expired at 14:25:30.
TEST_F(BackupRunTest, AClockBehindTheStoreNamesTheRunAfterItsNewestRunAndDeletesNothing) {
  struct Case {
    const char* what;
    std::vector<std::u16string> entries;  // made in the store besides the old ones below
    std::string newest;
    std::string named;
  };
  const Case cases[] = {
      {"the newest mirror is ahead",
       {u"latest_2024-03-05T160000+0000"},
       "2024-03-05T160000+0000",
       "2024-03-05T160001+0000"},
      {"a clock stepped back an hour: a history folder and a log are newer than the mirror",
       {u"latest_2024-03-05T140000+0000", u"history\\2024-03-05T150000+0000\\a.txt",
        u"logs\\log_2024-03-05T153000+0000.txt"},
       "2024-03-05T153000+0000",
       "2024-03-05T153001+0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder store;
    AddFile(store.path(), u"history\\2024-01-01T000000+0000\\old.txt", "old version");
    AddFile(store.path(), u"history\\2024-01-02T000000+0000\\old.txt", "older version");
    AddFile(store.path(), u"logs\\log_2024-01-01T000000+0000.txt", "old log");
    for (const std::u16string& entry : c.entries) {
      if (entry.starts_with(u"latest_")) {
        AddFile(store.path(), entry + u"\\a.txt", "a");
      } else {
        AddFile(store.path(), entry, "saved earlier");
      }
    }
    AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
    platform.steppingClock(kRunMoment, kTicksPerSecond / 4);

    EXPECT_EQ(run(settings(temp.path(u"src"), store.path())), RunOutcome::Completed);

    const std::vector<std::string> output = lines();
    ASSERT_GE(output.size(), 2u) << console;
    EXPECT_EQ(output[0], "Warning : the clock reads 2024-03-05T142530+0000, before the newest "
                         "run in the store (" + c.newest +
                             "): this run is named " + c.named + " and retention deletes nothing");
    EXPECT_EQ(output[1], "Destination sub-folder : latest_" + c.named);
    for (const std::string& line : output) EXPECT_NE(line.rfind("Deleting ", 0), 0u) << line;
    for (const std::u16string& entry : c.entries) {
      if (!entry.starts_with(u"latest_")) {
        EXPECT_EQ(testing::ReadTestFile(store.path(entry)), "saved earlier");
      }
    }
    EXPECT_EQ(testing::ReadTestFile(store.path(u"history\\2024-01-01T000000+0000\\old.txt")),
              "old version");
    EXPECT_EQ(testing::ReadTestFile(store.path(u"history\\2024-01-02T000000+0000\\old.txt")),
              "older version");
    EXPECT_EQ(testing::ReadTestFile(store.path(u"logs\\log_2024-01-01T000000+0000.txt")),
              "old log");
    EXPECT_EQ(LogText(store.path(u"logs\\log_" + FromUtf8(c.named) + u".txt")), console);
  }
}

// Six daily runs, then one whose clock reads 2099, then runs with the right clock again. The
// run ahead would measure every history folder as decades old: it deletes nothing. The run
// after it finds that run alone named far ahead of a clock that follows every other run, and
// renames its entries one second before itself, so that the store's names follow the order of
// its runs again; from then on retention ages everything by that order. No version is lost
// on the way and nothing is overwritten.
TEST_F(BackupRunTest, OneRunWithAClockFarAheadCostsNoVersionAndTheNextRightClockMendsTheStore) {
  constexpr std::int64_t kDay = 24 * 3600 * kTicksPerSecond;
  const std::u16string store = temp.path(u"dst");
  // Run `i` writes version `i` of a.txt into the source first.
  const auto runAt = [&](int i, std::int64_t clock) {
    AddFile(temp.path(), u"src\\a.txt", "version " + std::to_string(i),
            testing::kTestFileTime + i * kTicksPerSecond);
    platform.steppingClock(clock, kTicksPerSecond / 4);
    EXPECT_EQ(run(settings()), RunOutcome::Completed) << console;
  };
  // Every version of a.txt the store holds: the mirror's and each history folder's.
  const auto versions = [&] {
    std::set<std::string> held{testing::ReadTestFile(JoinPath(mirror(), u"a.txt"))};
    for (const std::string& name : NamesIn(JoinPath(store, u"history"))) {
      held.insert(testing::ReadTestFile(JoinPath(store, u"history\\" + FromUtf8(name) + u"\\a.txt")));
    }
    return held;
  };
  for (int day = 0; day < 6; ++day) runAt(day, kRunMoment + day * kDay);

  const std::int64_t year2099 = Timestamp::parse("2099-01-01T000000+0000")->toUtcTicks();
  runAt(6, year2099);
  EXPECT_EQ(lines().front(),
            "Warning : the clock reads 2099-01-01T000000+0000, more than 30 days after the newest "
            "run in the store (2024-03-10T142530+0000): retention deletes nothing in this run");
  for (const std::string& line : lines()) EXPECT_NE(line.rfind("Deleting ", 0), 0u) << line;
  EXPECT_EQ(versions().size(), 7u);

  // The right clock, a day after the sixth run.
  runAt(7, kRunMoment + 6 * kDay);
  EXPECT_EQ(lines().front(),
            "Warning : the newest run in the store (2099-01-01T000000+0000) is named more than 30 "
            "days after the clock (2024-03-11T142530+0000) and every other run: its clock was "
            "ahead, so its entries are renamed 2024-03-11T142529+0000 to keep the store's runs "
            "in order");
  EXPECT_EQ(lines()[1], "Destination sub-folder : latest_2024-03-11T142530+0000");
  for (const std::string& line : lines()) EXPECT_NE(line.rfind("Deleting ", 0), 0u) << line;
  EXPECT_EQ(NamesIn(JoinPath(store, u"history")),
            (std::set<std::string>{"2024-03-05T142530+0000", "2024-03-06T142530+0000",
                                   "2024-03-07T142530+0000", "2024-03-08T142530+0000",
                                   "2024-03-09T142530+0000", "2024-03-10T142530+0000",
                                   "2024-03-11T142529+0000"}));
  EXPECT_EQ(testing::ReadTestFile(store + u"\\history\\2024-03-11T142529+0000\\a.txt"),
            "version 6");
  EXPECT_TRUE(NamesIn(JoinPath(store, u"logs")).contains("log_2024-03-11T142529+0000.txt"));
  for (const std::string& name : NamesIn(JoinPath(store, u"logs"))) {
    EXPECT_EQ(name.find("2099"), std::string::npos) << name;
  }
  EXPECT_EQ(versions().size(), 8u);

  // The next runs are named by their own clock and warn no more.
  runAt(8, kRunMoment + 7 * kDay);
  EXPECT_EQ(lines().front(), "Destination sub-folder : latest_2024-03-12T142530+0000");
  EXPECT_EQ(versions().size(), 9u);

  // Retention works again, by the order of the runs: 31 days after the run that filled it,
  // the history folder of the first run goes, and the renamed run's folder, filled 30 days
  // before this run, stays.
  runAt(9, kRunMoment + 36 * kDay);
  EXPECT_TRUE(Follows(lines(), "Applying retention policy", "Deleting 2024-03-05T142530+0000"))
      << console;
  EXPECT_TRUE(NamesIn(JoinPath(store, u"history")).contains("2024-03-11T142529+0000"));
  EXPECT_FALSE(NamesIn(JoinPath(store, u"history")).contains("2024-03-05T142530+0000"));
}

// An empty source while the mirror holds entries is an unplugged drive or a wrong path far
// more often than a wish to empty the backup.
TEST_F(BackupRunTest, AnEmptySourceStopsTheRunWhileTheMirrorHoldsEntries) {
  AddFile(temp.path(), u"src\\docs\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string firstMirror = mirror();
  platform.removeAll(temp.path(u"src\\docs"));
  const std::set<std::string> store = NamesIn(temp.path(u"dst"));

  EXPECT_EQ(run(settings()), RunOutcome::Stopped);
  EXPECT_EQ(console, "Error : empty source directory \"" + ToConsolePath(settings().sourcePath) +
                         "\" while the mirror holds entries (--allow-empty-source lets the run "
                         "empty it)\n");
  EXPECT_EQ(NamesIn(temp.path(u"dst")), store);
  EXPECT_EQ(mirror(), firstMirror);
  EXPECT_EQ(NamesIn(firstMirror), std::set<std::string>{"docs"});

  Settings meant = settings();
  meant.allowEmptySource = true;
  EXPECT_EQ(run(meant), RunOutcome::Completed);
  EXPECT_TRUE(Follows(lines(), "Executing : ", "DELETE \\docs")) << console;
  EXPECT_EQ(NamesIn(mirror()), std::set<std::string>{});
}

TEST_F(BackupRunTest, AnEmptySourceIntoAnEmptyMirrorIsNoVanishedSource) {
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
}

// The README promises every run's log: a run that an error stops once it has opened the store
// archives its log too, the error line last.
TEST_F(BackupRunTest, ARunStoppedByAnErrorArchivesItsLog) {
  struct Case {
    const char* what;
    bool badRules;
    bool failedRename;
  };
  // A rules file that is not UTF-8 is no such case: it stops the run before the store is
  // touched (ABadRulesFileStopsTheRunBeforeTheStoreIsTouched).
  const Case cases[] = {
      {"a mirror that cannot be renamed", false, true},
  };
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> logsBefore = NamesIn(temp.path(u"dst\\logs"));
    Settings runSettings = settings();
    if (c.badRules) runSettings.exclusionFile = temp.path(u"rules.txt");
    if (c.failedRename) platform.refuseRenames();

    EXPECT_EQ(run(runSettings), RunOutcome::Stopped);

    const std::vector<std::string> output = lines();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back().rfind("Error : ", 0), 0u) << console;
    std::set<std::string> added;
    for (const std::string& name : NamesIn(temp.path(u"dst\\logs"))) {
      if (!logsBefore.contains(name)) added.insert(name);
    }
    ASSERT_EQ(added.size(), 1u) << console;
    EXPECT_EQ(LogText(temp.path(u"dst\\logs\\" + FromUtf8(*added.begin()))), console);
  }
}

TEST_F(BackupRunTest, ABadRulesFileStopsTheRunBeforeTheStoreIsTouched) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  testing::WriteTestFile(temp.path(u"rules.txt"), "\\caf\xe9\n");
  Settings withRules = settings();
  withRules.exclusionFile = temp.path(u"rules.txt");
  EXPECT_THROW(run(withRules), RulesFileError);
  EXPECT_EQ(console, "");
  EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{});
}

// What a run leaves when it is killed after opening the store: its temporary log, and beside it
// the claim naming the store and the run, in the temporary log folder.
void LeaveInterruptedRun(const std::u16string& temporaryLogs, const std::string& id,
                         const std::u16string& store, const std::string& runName,
                         const std::string& log) {
  const std::u16string stem = JoinPath(temporaryLogs, FromUtf8("log_" + id));
  testing::WriteTestFile(stem + u".txt", log);
  testing::WriteTestFile(stem + u".store", "tessaleaf temporary log claim 1\nstore " +
                                               ToUtf8(store) + "\nrun " + runName + "\n");
}

// A killed run never archived its log. The next run on the same store archives it under the
// killed run's own name, and only a log that provably belongs to this store: claimed for this
// store by a run whose name the store holds. A log already archived is never replaced.
TEST_F(BackupRunTest, TheNextRunArchivesTheLogOfAnInterruptedRun) {
  struct Case {
    const char* what;
    bool otherStore;      // the claim names another store
    bool unknownRun;      // the claim's run left no name in this store
    bool alreadyArchived;
    bool dryRun;
    bool archived;        // the log is archived from the temporary folder
    bool leftAlone;       // the temporary log and claim stay
  };
  const Case cases[] = {
      {"killed after opening the store", false, false, false, false, true, false},
      {"a log of another store", true, false, false, false, false, true},
      {"another store that once had this path", false, true, false, false, false, true},
      {"killed after archiving its log", false, false, true, false, false, false},
      {"a dry run changes nothing", false, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    AddFile(folder.path(), u"src\\a.txt", "a");
    AddFolder(folder.path(), u"dst");
    AddFolder(folder.path(), u"tmp");
    platform.keepTemporaryLogsIn(folder.path(u"tmp"));
    // The killed run was the store's first: it had made the mirror under its own name.
    const std::string killed = "2024-03-05T142000+0000";
    AddFolder(folder.path(), u"dst\\logs");
    AddFolder(folder.path(), u"dst\\history");
    AddFile(folder.path(), u"dst\\latest_" + FromUtf8(killed) + u"\\a.txt", "a");
    if (c.alreadyArchived) {
      testing::WriteTestFile(folder.path(u"dst\\logs\\log_" + FromUtf8(killed) + u".txt"),
                             "archived by the run itself");
    }
    const std::u16string store = *NativePlatform().resolvedPath(folder.path(u"dst"));
    const std::string killedLog = "Destination sub-folder : latest_" + killed + "\nScanning source... ";
    LeaveInterruptedRun(folder.path(u"tmp"), "0123", c.otherStore ? store + u"-other" : store,
                        c.unknownRun ? "2024-03-05T141000+0000" : killed, killedLog);
    Settings runSettings(folder.path(u"src"), folder.path(u"dst"));
    runSettings.dryRun = c.dryRun;

    ASSERT_EQ(run(runSettings), RunOutcome::Completed);

    const std::u16string archivedPath = folder.path(u"dst\\logs\\log_" + FromUtf8(killed) + u".txt");
    const std::vector<std::string> output = lines();
    const std::size_t opened = c.dryRun ? 1 : 0;
    ASSERT_GT(output.size(), opened + 1) << console;
    if (c.archived) {
      EXPECT_EQ(testing::ReadTestFile(archivedPath), killedLog);
      EXPECT_EQ(output[opened + 1],
                "Log of an interrupted run archived : log_" + killed + ".txt");
    } else {
      EXPECT_EQ(output[opened + 1].rfind("Scanning source... ", 0), 0u) << console;
      if (c.alreadyArchived) {
        EXPECT_EQ(testing::ReadTestFile(archivedPath), "archived by the run itself");
      } else {
        EXPECT_FALSE(NativePlatform().exists(archivedPath));
      }
    }
    const std::set<std::string> left = c.leftAlone
                                           ? std::set<std::string>{"log_0123.store", "log_0123.txt"}
                                           : std::set<std::string>{};
    EXPECT_EQ(NamesIn(folder.path(u"tmp")), left);
    platform.keepTemporaryLogsIn({});
  }
}

// A claim is left only by a run that ended without removing it: while a run lives it holds the
// store's lock, and a run that cannot take the lock touches nothing.
TEST_F(BackupRunTest, TheLogOfARunStillHoldingTheStoreIsNeverTouched) {
  AddFolder(temp.path(), u"tmp");
  platform.keepTemporaryLogsIn(temp.path(u"tmp"));
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::string name = ToUtf8(mirror().substr(mirror().rfind(u"latest_") + 7));
  const std::u16string store = *NativePlatform().resolvedPath(temp.path(u"dst"));
  LeaveInterruptedRun(temp.path(u"tmp"), "0456", store, name, "still running");
  const std::unique_ptr<FolderLock> living = NativePlatform().tryLockFolder(temp.path(u"dst"));
  ASSERT_NE(living, nullptr);

  EXPECT_EQ(run(settings()), RunOutcome::Stopped);

  EXPECT_EQ(NamesIn(temp.path(u"tmp")),
            (std::set<std::string>{"log_0456.store", "log_0456.txt"}));
  EXPECT_EQ(testing::ReadTestFile(temp.path(u"tmp\\log_0456.txt")), "still running");
  platform.keepTemporaryLogsIn({});
}

TEST_F(BackupRunTest, TheLockOfAnotherRunStopsTheRunBeforeTheStoreIsTouched) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  const std::unique_ptr<FolderLock> otherRun = NativePlatform().tryLockFolder(temp.path(u"dst"));
  ASSERT_NE(otherRun, nullptr);
  EXPECT_EQ(run(settings()), RunOutcome::Stopped);
  EXPECT_EQ(console, "Error : another run is using the destination\n");
  EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{".tessaleaf.lock"});
}

// A dry run creates no lock file; where a real run left one, it is locked like any run's.
TEST_F(BackupRunTest, ADryRunTakesTheLockOnlyWhereTheLockFileIsThere) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  Settings dry = settings();
  dry.dryRun = true;
  EXPECT_EQ(run(dry), RunOutcome::Completed);
  EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{});

  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  const std::unique_ptr<FolderLock> otherRun = NativePlatform().tryLockFolder(temp.path(u"dst"));
  ASSERT_NE(otherRun, nullptr);
  EXPECT_EQ(run(dry), RunOutcome::Stopped);
  EXPECT_EQ(console, "Error : another run is using the destination\n");
}

TEST_F(BackupRunTest, TheLockIsFreeAgainWhenTheRunEnds) {
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_NE(NativePlatform().tryLockFolder(temp.path(u"dst")), nullptr);
}

TEST_F(BackupRunTest, OverlappingFoldersAreRefusedBeforeAnythingIsTouched) {
  AddFolder(temp.path(), u"dst\\inner");
  struct Case {
    const char16_t* source;
    const char16_t* destination;
  };
  const Case cases[] = {
      {u"dst\\inner", u"dst"},  // the store would overwrite its own source
      {u"dst", u"dst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.source) + " into " + ToUtf8(c.destination));
    EXPECT_EQ(run(settings(temp.path(c.source), temp.path(c.destination))), RunOutcome::Stopped);
    EXPECT_EQ(console, "Error : source and destination overlap\n");
    EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::string>{"inner"});
  }
}

// The store lies in a folder that is new to the mirror: copying that folder whole would copy
// the store into itself.
// The store in a folder of the source: only the store's own entries are left out of the scan,
// and the user's files beside them in that folder are backed up like any others.
TEST_F(BackupRunTest, ADestinationInsideTheSourceLeavesOutOnlyTheStoresOwnEntries) {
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

TEST_F(BackupRunTest, ExcludedEntriesInsideANewFolderStayOutOfTheMirror) {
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
  EXPECT_EQ(NamesIn(mirror() + u"\\docs"),
            (std::set<std::string>{"deep", "empty", "final.txt"}));
  EXPECT_EQ(NamesIn(mirror() + u"\\docs\\deep"), std::set<std::string>{"d.txt"});
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\docs\\final.txt"), "final");

  // Nothing was copied that the next run would have to take out again.
  EXPECT_EQ(run(withRules), RunOutcome::Completed);
  EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
}

TEST_F(BackupRunTest, AFailedCopyCompletesTheRunWithFailures) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  AddFile(temp.path(), u"src\\c.txt", "c");
  platform.refuseCopiesEndingWith(u"\\c.txt");
  const std::u16string previousMirror = mirror();

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  EXPECT_TRUE(Follows(lines(), "ADD \\c.txt", "   COPY ERROR : \\c.txt : Access is denied.")) << console;
  // The other actions still ran.
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "changed a");
  EXPECT_NE(mirror(), previousMirror);
}

// A file whose named streams the destination cannot hold (FAT, exFAT) is in the mirror with
// all its data, and the line says what was left behind: a copy error, since part of what the
// file held is not backed up. An encrypted file written unencrypted lost nothing: a warning.
// Both for a file copied alone and for one of a new folder's files.
TEST_F(BackupRunTest, ACopyThatCouldNotKeepStreamsOrEncryptionSaysSoOnce) {
  struct Case {
    CopyShortfall shortfall;
    std::string detail;
    std::string reason;  // the line after the file's name
    RunOutcome outcome;
  };
  const Case cases[] = {
      {CopyShortfall::StreamsNotKept, "Zone.Identifier, notes",
       "   COPY ERROR : # : the destination cannot hold its alternate data streams "
       "(Zone.Identifier, notes): only its data was copied",
       RunOutcome::CompletedWithFailures},
      {CopyShortfall::Decrypted, "",
       "Warning : # : copied unencrypted, the destination cannot encrypt it",
       RunOutcome::Completed},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ++round;
    const std::string folder = "new" + std::to_string(round);
    AddFile(temp.path(), u"src\\alone" + FromUtf8(std::to_string(round)) + u".txt", "alone");
    AddFile(temp.path(), u"src\\" + FromUtf8(folder) + u"\\inside.txt", "inside");
    platform.shortCopiesEndingWith(u".txt", c.shortfall, c.detail);

    EXPECT_EQ(run(settings()), c.outcome) << console;
    const std::vector<std::string> output = lines();
    const std::string alone = "\\alone" + std::to_string(round) + ".txt";
    const std::string inside = "\\" + folder + "\\inside.txt";
    auto line = [&](const std::string& name) {
      std::string text = c.reason;
      text.replace(text.find('#'), 1, name);
      return text;
    };
    EXPECT_TRUE(Follows(output, "ADD " + alone, line(alone))) << console;
    EXPECT_TRUE(Follows(output, "ADD \\" + folder, line(inside))) << console;
    EXPECT_EQ(std::count(output.begin(), output.end(), line(alone)), 1) << console;
    EXPECT_EQ(testing::ReadTestFile(mirror() + FromUtf8(alone)), "alone");
    EXPECT_EQ(testing::ReadTestFile(mirror() + FromUtf8(inside)), "inside");
    // The data is in place, so nothing is copied again until the file changes.
    EXPECT_EQ(run(settings()), RunOutcome::Completed);
    EXPECT_EQ(console.find("ADD"), std::string::npos) << console;
  }
}

// The store's own folders are made private by a run that changes the store, never the
// store's folder itself (a drive's root, maybe); a dry run changes nothing. Missing rights
// are one warning line, and the run goes on.
TEST_F(BackupRunTest, ARunMakesTheStoresOwnFoldersPrivateAndSaysOnceWhenItMayNot) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string store = temp.path(u"dst");
  const std::vector<std::u16string> expected = {mirror(), store + u"\\history",
                                                store + u"\\logs", store + u"\\.tessaleaf"};
  EXPECT_EQ(platform.privateFolders(), expected);

  Settings dryRun = settings();
  dryRun.dryRun = true;
  const std::size_t before = platform.privateFolders().size();
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(dryRun), RunOutcome::Completed);
  EXPECT_EQ(platform.privateFolders().size(), before);

  platform.refuseKeepingPrivate("Access is denied.");
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  const std::string warning =
      "Warning : the store's folders could not be made private (Access is denied.): they keep "
      "the permissions they had";
  const std::vector<std::string> output = lines();
  EXPECT_EQ(std::count(output.begin(), output.end(), warning), 1) << console;
  EXPECT_EQ(platform.privateFolders().size(), before + 1);  // stops at the first refusal
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\b.txt"), "b");
}

// Cloud files whose data is only online are left out by default, each named and counted, and
// the mirror keeps what it has of them; on request they are fetched like any other file.
TEST_F(BackupRunTest, FilesOnlyOnlineAreLeftOutAndCountedUnlessFetchingIsAsked) {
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
  ASSERT_GE(output.size(), 2u);
  EXPECT_EQ(output[output.size() - 2],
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

// A console whose current folder lies inside the mirror keeps the mirror from being renamed:
// the run stops before it changes anything, and says what to do.
TEST_F(BackupRunTest, AMirrorHeldOpenStopsTheRunBeforeAnyChangeAndSaysWhy) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string before = mirror();
  const std::string mirrorName = ToUtf8(before.substr(before.find_last_of(u'\\') + 1));
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  const std::set<std::string> historyBefore = NamesIn(temp.path(u"dst\\history"));
  platform.refuseRenames();

  EXPECT_EQ(run(settings()), RunOutcome::Stopped);
  EXPECT_EQ(lines().back(),
            "Error : the mirror " + mirrorName +
                " cannot be renamed (Access is denied.): a program that holds it or a folder "
                "inside it open (a console or a window whose current folder is there) must let "
                "it go; nothing in the store was changed")
      << console;
  EXPECT_EQ(mirror(), before);
  EXPECT_EQ(testing::ReadTestFile(before + u"\\a.txt"), "a");
  EXPECT_EQ(NamesIn(temp.path(u"dst\\history")), historyBefore);
}

// A store on a share or a driver that turns every flush down: each run used to save its
// versions, stop with "Error : sync failed" before changing the mirror, and do it again on
// every later run. Now the run goes on and says it once.
TEST_F(BackupRunTest, ADestinationThatRefusesFlushesIsNamedOnceAndTheRunGoesOn) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  platform.refuseFlushes("Incorrect function.");
  const int flushesBefore = platform.flushes();

  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  const std::string warning =
      "Warning : the destination refused a flush to disk (Incorrect function.): what a run "
      "wrote is on disk only once the destination writes it out by itself";
  const std::vector<std::string> output = lines();
  EXPECT_EQ(std::count(output.begin(), output.end(), warning), 1) << console;
  EXPECT_GE(platform.flushes() - flushesBefore, 3);  // versions, mirror, log: each still asked
  // Said before the mirror changes: the saved versions were the first flush.
  EXPECT_TRUE(Follows(output, warning, "Executing : ")) << console;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "changed a");
  // The warning is in the run's archived log too.
  std::string logs;
  for (const std::string& name : NamesIn(temp.path(u"dst\\logs"))) {
    logs += LogText(temp.path(u"dst\\logs\\") + FromUtf8(name));
  }
  EXPECT_NE(logs.find(warning), std::string::npos);
  // The run counts as finished: the next one re-copies nothing.
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(console.find("REPLACE"), std::string::npos) << console;
}

// A power cut took the end of a run: its record shows both copies planned and never ended (nor
// their files hashed: a hash line before a "synced" line shows a file whole on disk), and
// the lock file still holds its mark. The copy made again of one of them fails: the store stays
// marked, and the next run copies that one again, and only that one; then the mark is cleared.
TEST_F(BackupRunTest, AFailedCopyOfAnUnfinishedFileStaysPendingForTheNextRun) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  AddFile(temp.path(), u"src\\b.txt", "b");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::string stamp = ToUtf8(mirror()).substr(ToUtf8(mirror()).rfind("latest_") + 7);
  const std::u16string record = temp.path(u"dst\\.tessaleaf\\runs\\" + FromUtf8(stamp) + u".record");
  std::string cut;
  for (const std::string& line : LinesOf(testing::ReadTestFile(record))) {
    if (line.rfind("end\t", 0) != 0 && line.rfind("finish\t", 0) != 0 &&
        line.rfind("hash\t", 0) != 0) {
      cut += line + "\n";
    }
  }
  testing::WriteTestFile(record, cut);
  const std::u16string lock = temp.path(u"dst\\.tessaleaf.lock");
  testing::WriteTestFile(lock, "unfinished run " + stamp + "\n");

  platform.refuseCopiesEndingWith(u"\\a.txt");
  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  std::vector<std::string> output = lines();
  EXPECT_TRUE(Follows(output, "Searching for differences... 0.25s",
                      "Interrupted run " + stamp + " left 2 entries unfinished : copying them again"))
      << console;
  EXPECT_TRUE(Follows(output, "REPLACE \\a.txt", "   COPY ERROR : \\a.txt : Access is denied."))
      << console;
  EXPECT_EQ(testing::ReadTestFile(lock), "unfinished run " + stamp + "\n");

  platform.clearFaults();
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  output = lines();
  EXPECT_TRUE(Follows(output, "Executing : ", "REPLACE \\a.txt")) << console;
  EXPECT_TRUE(Follows(output, "REPLACE \\a.txt", "Applying retention policy")) << console;
  EXPECT_NE(std::find(output.begin(), output.end(),
                      "Interrupted run " + stamp + " left 1 entry unfinished : copying them again"),
            output.end())
      << console;
  EXPECT_EQ(testing::ReadTestFile(lock), "last run finished\n");
}

// Two pieces of a copy's 1 MiB buffer, all `fill`.
std::string TwoPieces(char fill) { return std::string((1u << 20) + 1, fill); }

// A file another program rewrites while every attempt copies it is one COPY ERROR line with
// the reason, and status 2: an addition leaves nothing under its name, a replacement the
// version before it (put back from the run's history), and the record vouches for nothing the
// copies read. Rewritten during its first copy only, it is copied again, whole, and its
// record's hash is that of the content copied.
TEST_F(BackupRunTest, AFileThatChangesWhileItIsCopiedIsCopiedAgainAndNeverStoredMixed) {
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
  for (const RecordedHash& hashed : newestRecordHashes()) recorded[hashed.relativePath] = hashed.hash;
  for (const std::u16string name : {u"kept.bin", u"new.bin"}) {
    const ContentHash copied = HashOf(platform.rewrittenContent(temp.path(u"src\\" + name)));
    EXPECT_EQ(HashOf(testing::ReadTestFile(JoinPath(mirror(), name))), copied) << ToUtf8(name);
    EXPECT_EQ(recorded[u"\\" + name], copied) << ToUtf8(name);
  }
}

// A first backup of one large folder moves the status line's counts folder by folder, well
// before its one action ends; the counts still end at the totals, a failed file included,
// and nothing is counted twice.
TEST_F(BackupRunTest, TheCountsRiseWhileANewFolderIsCopied) {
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

// Saving a whole removed folder into the history by a copy (another volume mounted in the
// store) moves the counts folder by folder too.
TEST_F(BackupRunTest, TheCountsRiseWhileARemovedFolderIsSaved) {
  platform.answerMoves(MoveOutcome::OtherVolume);
  AddFile(temp.path(), u"src\\keep.txt", "k");  // a source left empty would stop the run
  AddFile(temp.path(), u"src\\old\\f.txt", "ff");
  AddFile(temp.path(), u"src\\old\\a\\1.txt", "111");
  AddFile(temp.path(), u"src\\old\\b\\2.txt", "2222");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  NativePlatform().removeAll(temp.path(u"src\\old"));
  ProgressMeter meter(platform);
  platform.readMeterAtCopies(&meter, u"");

  EXPECT_EQ(run(settings(), &meter), RunOutcome::Completed);

  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
  for (const ProgressReading& reading : platform.meterReadings()) {
    EXPECT_EQ(reading.phase, "Saving history");
    EXPECT_EQ(reading.totalFiles, 3);
    EXPECT_EQ(reading.totalBytes, 9);
    counts.emplace_back(reading.files, reading.bytes);
  }
  EXPECT_EQ(counts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 2}, {2, 5}}));
}

// A run that removes many entries from the mirror showed "0/0 files" while it removed them:
// the deletions count the entries the mirror's scan saw at and below each deleted path.
TEST_F(BackupRunTest, TheDeletionsCountTheEntriesTheyRemove) {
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

// The flush that ends a run has a phase of its own; a dry run, which flushes nothing, ends on
// the retention.
TEST_F(BackupRunTest, ARunEndsOnTheFlushAndADryRunOnTheRetention) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ProgressMeter meter(platform);
  Settings dry = settings();
  dry.dryRun = true;

  ASSERT_EQ(run(dry, &meter), RunOutcome::Completed);
  EXPECT_EQ(meter.read().phase, "Applying retention");
  ASSERT_EQ(run(settings(), &meter), RunOutcome::Completed);
  EXPECT_EQ(meter.read().phase, "Flushing to disk");
}

TEST_F(BackupRunTest, AVersionThatCouldNotBeSavedHoldsItsChangeBack) {
  AddFile(temp.path(), u"src\\a.txt", "a");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string previousRun = mirror().substr(mirror().rfind(u"latest_") + 7);
  AddFile(temp.path(), u"src\\a.txt", "changed a", testing::kTestFileTime + kTicksPerSecond);
  platform.refuseCopiesEndingWith(u"\\history\\" + previousRun + u"\\a.txt");

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  EXPECT_TRUE(Follows(lines(), "REPLACE \\a.txt",
                      "   SKIPPED : previous version could not be saved"))
      << console;
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "a");

  // Nothing stands in the way any more: the next run saves the old version and replaces it.
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\a.txt"), "changed a");
}

TEST_F(BackupRunTest, AnUnreadableSourceFolderIsReportedAndItsMirrorKept) {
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

struct PrecisionCase {
  const char* what;
  VolumeTraits reported;  // what the volume's name says
  std::int64_t kept;      // the step the disk really keeps times to
  std::int64_t secondSave;  // after the first, in 100 ns
  bool replaced;
};

// The copy gives the mirror the source's exact time; the destination keeps what it can of it,
// whatever file system its name says (a share names the one its server chooses). Each run
// measures the step on the store's probe. The first save falls on an odd second, which a FAT
// disk rounds up to the next even one.
TEST_F(BackupRunTest, ASaveIsAChangeWhenTheDestinationCanTellTheTimesApart) {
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
      {"a share named NTFS over whole seconds", ntfs, kTicksPerSecond, kTicksPerSecond / 2,
       false},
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

// A FAT disk keeps local time: once daylight saving time begins or ends, every file the
// mirror holds reads one hour off. That is no change, or the whole mirror would be replaced
// and filed into history twice a year; a change of size still is. A share that names its FAT
// disk NTFS is known for FAT by the 2-second step it keeps.
TEST_F(BackupRunTest, AChangeOfDaylightSavingTimeOnAFatMirrorReplacesNothing) {
  constexpr std::int64_t kHour = 3600 * kTicksPerSecond;
  const VolumeTraits reported[] = {VolumeTraits{2 * kTicksPerSecond, NameCase::Insensitive,
                                                TimeBase::Local},
                                   VolumeTraits{1, NameCase::Insensitive}};
  int store = 0;
  for (const VolumeTraits& traits : reported) {
    SCOPED_TRACE(traits.timePrecision == 1 ? "a share named NTFS" : "FAT");
    const std::u16string source = temp.path(u"src" + FromUtf8(std::to_string(store)));
    const std::u16string destination = temp.path(u"dst" + FromUtf8(std::to_string(store++)));
    AddFolder(destination, u"");
    platform.volumeTraits(traits);
    platform.keepTimesCoarsely(destination, 2 * kTicksPerSecond, Rounding::Up, TimeBase::Local);
    AddFile(source, u"a.txt", "alpha", testing::kTestFileTime);
    AddFile(source, u"sub\\b.txt", "bravo", testing::kTestFileTime + 5'000'000);
    ASSERT_EQ(run(settings(source, destination)), RunOutcome::Completed);

    platform.moveLocalTime(kHour);  // spring
    EXPECT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;

    AddFile(source, u"sub\\b.txt", "bravo, longer", testing::kTestFileTime + 5'000'000);
    EXPECT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    EXPECT_TRUE(Follows(lines(), "Executing : ", "REPLACE \\sub\\b.txt")) << console;

    platform.moveLocalTime(-kHour);  // autumn
    EXPECT_EQ(run(settings(source, destination)), RunOutcome::Completed);
    EXPECT_TRUE(Follows(lines(), "Executing : ", "Applying retention policy")) << console;
    EXPECT_EQ(testing::ReadTestFile(mirror(destination) + u"\\sub\\b.txt"), "bravo, longer");
  }
}

// After a case-only rename, the removal of Docs and the addition of docs concern one folder
// of a mirror that ignores case: when Docs could not be saved, neither may run.
TEST_F(BackupRunTest, ACaseOnlyRenameWhoseOldVersionWasNotSavedIsHeldBackWhole) {
  platform.volumeTraits(VolumeTraits{1, NameCase::Insensitive});
  AddFile(temp.path(), u"src\\Docs\\notes.txt", "old notes");
  ASSERT_EQ(run(settings()), RunOutcome::Completed);
  const std::u16string previousRun = mirror().substr(mirror().rfind(u"latest_") + 7);
  NativePlatform().removeAll(temp.path(u"src\\Docs"));
  AddFile(temp.path(), u"src\\docs\\notes.txt", "new notes", testing::kTestFileTime + 1);
  // The folder cannot be moved, and one file of it cannot be copied.
  platform.refuseMovesEndingWith(u"\\history\\" + previousRun + u"\\Docs");
  platform.refuseCopiesEndingWith(u"\\history\\" + previousRun + u"\\Docs\\notes.txt");

  EXPECT_EQ(run(settings()), RunOutcome::CompletedWithFailures);
  EXPECT_TRUE(Follows(lines(), "DELETE \\Docs", "   SKIPPED : previous version could not be saved"))
      << console;
  EXPECT_TRUE(Follows(lines(), "ADD \\docs", "   SKIPPED : previous version could not be saved"))
      << console;
  EXPECT_EQ(NamesIn(mirror()), std::set<std::string>{"Docs"});
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\Docs\\notes.txt"), "old notes");

  // Once Docs can be saved, the rename goes through.
  EXPECT_EQ(run(settings()), RunOutcome::Completed);
  EXPECT_EQ(testing::ReadTestFile(mirror() + u"\\docs\\notes.txt"), "new notes");
}

// Only a source on a case-sensitive disk can hold both names.
TEST_F(BackupRunTest, NamesThatDifferOnlyInCaseAreBackedUpOnceOnAMirrorThatIgnoresCase) {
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

}  // namespace
}  // namespace tessaleaf
