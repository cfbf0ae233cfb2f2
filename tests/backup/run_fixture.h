// What the tests of the backup run's steps share: the real file system with the faults and the
// clock a test asks for (RunPlatform), and a fixture that runs whole backups on it. A fault a
// real file system can make (a missing folder, a lock held, a rules file that is no text) is
// made for real; this platform makes only those it cannot (a copy refused part-way, a clock at
// a chosen time, a flush turned down).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/settings.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/content_hash.h"
#include "platform/platform.h"
#include "platform/stop_request.h"
#include "platform/ticks.h"
#include "progress/progress_meter.h"
#include "store/record_reader.h"
#include "support/coarse_times.h"
#include "support/console_capture.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf::testing {

// 2024-03-05 14:25:30 UTC, in 100-nanosecond units since 1970.
inline constexpr std::int64_t kRunMoment = 17'096'487'300'000'000;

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
  // Each file read for its hash (the content check) first reads `meter`; a file ending with
  // `unreadable`, when given, then cannot be read.
  void readMeterAtHashes(const ProgressMeter* meter, std::u16string unreadable = {}) {
    hashMeter_ = meter;
    unreadableTail_ = std::move(unreadable);
  }
  HashedFile hashFile(const std::u16string& path, const std::function<void(std::uint64_t)>& onBytes,
                      bool followLink = false) override {
    if (hashMeter_ != nullptr) readings_.push_back(hashMeter_->read());
    if (!unreadableTail_.empty() && path.ends_with(unreadableTail_)) {
      throw FileSystemError("read_file", path, "Access is denied.");
    }
    return Base::hashFile(path, onBytes, followLink);
  }
  // Each removal of a whole entry in the mirror first reads `meter`.
  void readMeterAtMirrorRemovals(const ProgressMeter* meter) { removalMeter_ = meter; }
  // A stop is requested, as Ctrl-C's handler requests it, as soon as a listing, a copy, a move
  // or a removal reaches a path ending with `tail`; the call itself goes on.
  void requestStopAt(std::u16string tail) { stopTail_ = std::move(tail); }
  void removeAll(const std::u16string& path) override {
    stopWhenAt(path);
    if (removalMeter_ != nullptr && path.find(u"latest_") != std::u16string::npos) {
      readings_.push_back(removalMeter_->read());
    }
    ConsoleCapturePlatform::removeAll(path);
  }
  // Each file goes on through copySingleFile below (see ForwardingPlatform::copyFiles), which
  // makes the faults.
  void copyFiles(const std::u16string& sourceFolder, const std::u16string& targetFolder,
                 std::span<const EntryInfo> files,
                 const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                 CopyWrite write = CopyWrite::InPlaceWhenNew, CopySink* sink = nullptr) override {
    if (meter_ != nullptr) readings_.push_back(meter_->read());
    Base::copyFiles(sourceFolder, targetFolder, files, onFailure, write, sink);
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
  std::optional<std::string> keepPrivate(const std::u16string& folder) override {
    privateFolders_.push_back(folder);
    return privacyRefusal_;
  }

  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew,
                      CopySink* sink = nullptr) override {
    stopWhenAt(source);
    if (meter_ != nullptr && !readAtFile_.empty() && target.ends_with(readAtFile_)) {
      readings_.push_back(meter_->read());
    }
    waitWhenHeldBack(target);
    if (!refusedCopy_.empty() && target.ends_with(refusedCopy_)) {
      copyFinished(target);
      throw FileSystemError("copy_file", source, target, "Access is denied.");
    }
    if (target.find(u"\\latest_") != std::u16string::npos) ++filesCopied_;
    RewrittenSource rewritten(*this, source, sink);
    ShortCopies shortCopies(*this, rewritten.sink());
    Base::copySingleFile(source, target, write, shortCopies.sink());
    copyFinished(target);
  }
  // A copy to a target ending with `tail` waits, before it begins, until `others` copies have
  // finished since this call (failed ones too): with several copy workers, copies then finish in
  // another order than they were handed in. Only for runs with more than `others` copies at once to
  // make; with one worker it would wait for ever. The copies' targets are kept in the order
  // they finished.
  void holdBackCopyEndingWith(std::u16string tail, int others) {
    heldTail_ = std::move(tail);
    heldFor_ = others;
    const std::lock_guard<std::mutex> lock(copiesMutex_);
    finished_.clear();
  }
  std::vector<std::u16string> finishedCopies() {
    const std::lock_guard<std::mutex> lock(copiesMutex_);
    return finished_;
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
  // whose data is only online; with `below`, those of every folder below it too.
  void onlineOnly(std::u16string folder, std::u16string tail, bool below = false) {
    onlineFolder_ = std::move(folder);
    onlineTail_ = std::move(tail);
    onlineBelow_ = below;
  }
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    stopWhenAt(folder);
    if (folder == refusedListing_) return {ListingStatus::Failed, "Access is denied."};
    const bool online = onlineFolder_.empty() ? false
                        : onlineBelow_        ? folder.starts_with(onlineFolder_ + u"\\")
                                              : folder == onlineFolder_;
    if (!online) return Base::listFolder(folder, onEntry);
    return Base::listFolder(folder, [&](EntryInfo&& entry) {
      if (entry.name.ends_with(onlineTail_)) entry.note = EntryNote::OnlineOnly;
      onEntry(std::move(entry));
    });
  }
  ClockTime clockTicks() override {
    if (!clock_) return ConsoleCapturePlatform::clockTicks();
    const ClockTime now{*clock_};
    *clock_ += clockStep_;
    return now;
  }
  // The destination's file system keeps times and matches names as `traits` say, whatever
  // the disk under the test really does.
  void volumeTraits(VolumeTraits traits) { traits_ = traits; }
  // The file system of the folder `folder` alone (a source on a camera card) keeps times and
  // names as `traits` say.
  void volumeTraitsOfFolder(std::u16string folder, VolumeTraits traits) {
    tracedFolder_ = std::move(folder);
    folderTraits_ = traits;
  }
  VolumeTraits volumeTraitsOf(const std::u16string& folder) override {
    if (folderTraits_ && folder == tracedFolder_) return *folderTraits_;
    return traits_ ? *traits_ : ConsoleCapturePlatform::volumeTraitsOf(folder);
  }
  // Moves into a target ending with `tail`, or with the tail of refused copies, fail (a copy
  // is made instead); every move, when `answer` is given, is answered so (a copy is made).
  void refuseMovesEndingWith(std::u16string tail) { refusedMove_ = std::move(tail); }
  void answerMoves(MoveOutcome answer) { moveAnswer_ = answer; }
  MoveOutcome moveEntry(const std::u16string& from, const std::u16string& to) override {
    stopWhenAt(from);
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
  // Every hard link is answered `answer` without being made, as a volume without links does.
  void answerLinksWith(LinkOutcome answer) { linkAnswer_ = answer; }
  // The hard links asked for (made or not), and the files copied one by one into a mirror,
  // since the start.
  int linksAsked() const { return linksAsked_; }
  int filesCopied() const { return filesCopied_; }
  LinkOutcome createHardLink(const std::u16string& existing,
                             const std::u16string& newPath) override {
    ++linksAsked_;
    if (linkAnswer_) return *linkAnswer_;
    return Base::createHardLink(existing, newPath);
  }

  void clearFaults() {
    linkAnswer_.reset();
    refusedCopy_.clear();
    rewrittenFolder_.clear();
    refusedListing_.clear();
    refuseRenames_ = false;
    refusedFlush_.clear();
    onlineFolder_.clear();
    shortTail_.clear();
    privacyRefusal_.reset();
    heldTail_.clear();
    stopTail_.clear();
  }
  std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) override {
    return clock_ ? 0 : ConsoleCapturePlatform::utcOffsetMinutesAt(unixSeconds);
  }

 private:
  void waitWhenHeldBack(const std::u16string& target) {
    if (heldTail_.empty() || !target.ends_with(heldTail_)) return;
    std::unique_lock<std::mutex> lock(copiesMutex_);
    copyFinished_.wait(lock,
                       [&] { return finished_.size() >= static_cast<std::size_t>(heldFor_); });
  }
  void copyFinished(const std::u16string& target) {
    {
      const std::lock_guard<std::mutex> lock(copiesMutex_);
      finished_.push_back(target);
    }
    copyFinished_.notify_all();
  }
  void stopWhenAt(const std::u16string& path) {
    if (!stopTail_.empty() && path.ends_with(stopTail_)) NoteStopRequest(130);
  }

  // The sink a copy of a file in the rewritten folder tells, which rewrites its source as
  // rewriteSourcesIn says and hands on all the copy tells to `inner`, the copy's own sink.
  class RewrittenSource : public CopySink {
   public:
    RewrittenSource(RunPlatform& platform, const std::u16string& source, CopySink* inner)
        : platform_(platform),
          source_(source),
          inner_(inner),
          rewrites_(inner != nullptr && !platform_.rewrittenFolder_.empty() &&
                    source.starts_with(platform_.rewrittenFolder_ + u"\\")) {}
    // The sink to give the copy: this one where the source is rewritten, else the copy's own.
    CopySink* sink() { return rewrites_ ? this : inner_; }
    void copiedBytes(std::uint64_t bytes) override {
      inner_->copiedBytes(bytes);
      if (++pieces_ % 2 == 1 && rewritten_ < platform_.rewrittenAttempts_) rewrite();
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
      ++rewritten_;
      std::string& content = platform_.rewrittenContents_[source_];
      content = NativePlatform().readFile(source_);
      for (char& byte : content) byte = static_cast<char>(byte + 1);
      NativePlatform().createAppendFile(source_)->append(content);
    }

    RunPlatform& platform_;
    const std::u16string& source_;
    CopySink* inner_;
    bool rewrites_;
    int pieces_ = 0;
    int rewritten_ = 0;
  };

  // The sink a copy tells where copies come out short, which tells `inner` (the copy's own
  // sink) of the shortfall just before each matching file is told copied, as the Windows copy
  // tells it, and hands on the rest.
  class ShortCopies : public CopySink {
   public:
    ShortCopies(const RunPlatform& platform, CopySink* inner)
        : platform_(platform), inner_(inner) {}
    // The sink to give the copy: this one where copies come out short, else `inner`.
    CopySink* sink() { return inner_ != nullptr && !platform_.shortTail_.empty() ? this : inner_; }
    void copiedBytes(std::uint64_t bytes) override { inner_->copiedBytes(bytes); }
    void copiedFile(const std::u16string& target, std::uint64_t size,
                    const ContentHash& hash) override {
      if (target.ends_with(platform_.shortTail_)) {
        inner_->copiedShort(target, platform_.shortfall_, platform_.shortDetail_);
      }
      inner_->copiedFile(target, size, hash);
    }
    void copiedShort(const std::u16string& target, CopyShortfall shortfall,
                     const std::string& detail) override {
      inner_->copiedShort(target, shortfall, detail);
    }

   private:
    const RunPlatform& platform_;
    CopySink* inner_;
  };

  std::u16string refusedCopy_;
  std::optional<LinkOutcome> linkAnswer_;
  int linksAsked_ = 0;
  int filesCopied_ = 0;
  std::u16string rewrittenFolder_;
  int rewrittenAttempts_ = 0;
  std::map<std::u16string, std::string> rewrittenContents_;
  std::u16string refusedMove_;
  std::optional<MoveOutcome> moveAnswer_;
  std::u16string refusedListing_;
  std::optional<std::int64_t> clock_;
  std::int64_t clockStep_ = 0;
  std::optional<VolumeTraits> traits_;
  std::u16string tracedFolder_;
  std::optional<VolumeTraits> folderTraits_;
  bool refuseRenames_ = false;
  std::u16string onlineFolder_;
  std::u16string onlineTail_;
  bool onlineBelow_ = false;
  std::string refusedFlush_;
  int flushes_ = 0;
  std::u16string temporaryLogs_;
  std::u16string shortTail_;
  CopyShortfall shortfall_ = CopyShortfall::StreamsNotKept;
  std::string shortDetail_;
  std::vector<std::u16string> privateFolders_;
  std::u16string stopTail_;
  std::optional<std::string> privacyRefusal_;
  const ProgressMeter* meter_ = nullptr;
  const ProgressMeter* removalMeter_ = nullptr;
  const ProgressMeter* hashMeter_ = nullptr;
  std::u16string unreadableTail_;
  std::u16string readAtFile_;
  std::vector<ProgressReading> readings_;
  std::u16string heldTail_;
  int heldFor_ = 0;
  std::mutex copiesMutex_;  // copies run on several threads at once in the pool's tests
  std::condition_variable copyFinished_;
  std::vector<std::u16string> finished_;
};

// The names directly inside `folder`.
inline std::set<std::string> NamesIn(const std::u16string& folder) {
  std::set<std::string> names;
  NativePlatform().listFolder(folder,
                              [&names](EntryInfo&& entry) { names.insert(ToUtf8(entry.name)); });
  return names;
}

// The text of a log file with its line ends as the console shows them (the Windows build
// stores CR LF).
inline std::string LogText(const std::u16string& path) {
  std::string text = testing::ReadTestFile(path);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The console text, one element per line.
inline std::vector<std::string> LinesOf(const std::string& text) {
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
inline bool Follows(const std::vector<std::string>& lines, const std::string& after,
                    const std::string& wanted) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == after) return lines[i + 1] == wanted;
  }
  return false;
}

class BackupRunFixture : public ::testing::Test {
 protected:
  // Runs follow one another on a clock that moves a quarter second at every reading, so that
  // the next run starts in a later second without waiting for the real one.
  BackupRunFixture() {
    AddFolder(temp.path(), u"src");
    AddFolder(temp.path(), u"dst");
    platform.steppingClock(kRunMoment, kTicksPerSecond / 4);
  }

  // One file copied after the other: the faults of RunPlatform watch one copy at a time (the
  // pool's own tests ask for workers).
  Settings settings(std::u16string source = {}, std::u16string destination = {}) const {
    Settings made(source.empty() ? temp.path(u"src") : source,
                  destination.empty() ? temp.path(u"dst") : destination);
    made.copyThreads = 1;
    return made;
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
    // A request to stop is the process's: the next run must not meet this one's.
    ForgetStopRequest();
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

  // The hash lines of the newest run's record (of the store `store`, when given).
  std::vector<RecordedHash> newestRecordHashes(std::u16string store = {}) const {
    const std::u16string records =
        JoinPath(store.empty() ? temp.path(u"dst") : store, u".tessaleaf\\runs");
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

}  // namespace tessaleaf::testing
