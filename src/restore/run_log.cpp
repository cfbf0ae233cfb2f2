#include "restore/run_log.h"

#include <utility>

#include "log/log_vocabulary.h"
#include "platform/platform.h"
#include "store/record_reader.h"

namespace tessaleaf {
namespace {

// The backup writes these leads (log/log_vocabulary.h); logs of older builds hold the same.
constexpr std::string_view kDryRun = log_vocabulary::kDryRunLine;
constexpr std::string_view kScanning = log_vocabulary::kScanningLead;
constexpr std::string_view kExecuting = log_vocabulary::kExecutingLine;
constexpr std::string_view kRetention = log_vocabulary::kRetentionLine;
constexpr std::string_view kDone = log_vocabulary::kDoneLead;
constexpr std::string_view kError = log_vocabulary::kErrorLead;
constexpr std::string_view kCopyError = log_vocabulary::kCopyErrorLead;
constexpr std::string_view kSkipped = log_vocabulary::kSkippedLead;
constexpr std::string_view kScanError = log_vocabulary::kScanErrorLead;
constexpr std::string_view kAdd = log_vocabulary::kAddLead;
constexpr std::string_view kReplace = log_vocabulary::kReplaceLead;
constexpr std::string_view kDelete = log_vocabulary::kDeleteLead;

bool StartsWith(std::string_view text, std::string_view lead) {
  return text.substr(0, lead.size()) == lead;
}

// A listing line of `lead`: the path after it starts with a backslash.
bool IsListing(std::string_view line, std::string_view lead) {
  return StartsWith(line, lead) && line.substr(lead.size()).starts_with('\\');
}

// The lines of `bytes`, each without its line end (LF or CR LF).
std::vector<std::string_view> LinesOf(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

class LogReader {
 public:
  RunLog read(std::string_view bytes) {
    const std::vector<std::string_view> lines = LinesOf(bytes);
    if (!lines.empty() && lines.front() == kDryRun) log_.dryRun = true;
    for (std::string_view line : lines) readLine(line);
    if (log_.ending == RunEnding::Completed && failed_) {
      log_.ending = RunEnding::CompletedWithFailures;
    }
    return std::move(log_);
  }

 private:
  void readLine(std::string_view line) {
    if (StartsWith(line, kScanning)) log_.reachedScan = true;
    if (StartsWith(line, kScanError)) return readScanError(line.substr(kScanError.size()));
    if (StartsWith(line, kCopyError)) return readFailure(EntryFailure::CopyFailed);
    if (StartsWith(line, kSkipped)) return readFailure(EntryFailure::NotSaved);
    if (StartsWith(line, kError)) {
      log_.ending = RunEnding::Stopped;
      log_.errors.emplace_back(line.substr(kError.size()));
      return;
    }
    if (line == kExecuting) {
      log_.reachedListing = listing_ = true;
      return;
    }
    if (line == kRetention) listing_ = false;
    if (StartsWith(line, kDone) && log_.ending != RunEnding::Stopped) {
      log_.ending = RunEnding::Completed;
    }
    if (listing_) readListingLine(line);
  }

  void readListingLine(std::string_view line) {
    lastListed_.clear();
    if (IsListing(line, kAdd)) {
      lastListed_ = line.substr(kAdd.size());
      ++log_.added;
      log_.additions.emplace_back(lastListed_);
    } else if (IsListing(line, kReplace)) {
      lastListed_ = line.substr(kReplace.size());
      ++log_.replaced;
    } else if (IsListing(line, kDelete)) {
      lastListed_ = line.substr(kDelete.size());
      ++log_.deleted;
    }
  }

  // A failure line names no entry: it belongs to the listing line just before it. History
  // copies fail on the "Saving copy" line, before the listing: their entries show as SKIPPED.
  void readFailure(EntryFailure failure) {
    failed_ = true;
    if (listing_ && !lastListed_.empty()) log_.failures.push_back({lastListed_, failure, std::nullopt});
  }

  // The reason is the system's message, which never holds " : "; a folder name may.
  void readScanError(std::string_view rest) {
    failed_ = true;
    const std::size_t end = rest.rfind(" : ");
    log_.failures.push_back({std::string(rest.substr(0, end)), EntryFailure::NotScanned, std::nullopt});
  }

  RunLog log_;
  bool listing_ = false;
  bool failed_ = false;
  std::string lastListed_;
};

}  // namespace

RunLog ParseRunLog(std::string_view bytes) { return LogReader().read(bytes); }

namespace {

FailedEntry Failed(const std::u16string& path, EntryFailure failure) {
  return FailedEntry{ToConsoleText(path), failure, path};
}

}  // namespace

RunLog RunLogFromRecord(const RunRecord& record) {
  RunLog log;
  log.exactNames = true;
  // A record is begun before the mirror takes the run's name, and says so once it has; a
  // record cut off before that line leaves it to the store's folders (see ReadStoreRuns).
  log.reachedScan = record.mirrorNamed;
  log.reachedListing = !record.actions.empty();
  log.ending = RunEnding::Unfinished;
  if (record.status) {
    switch (*record.status) {
      case RecordedStatus::Completed:
        log.ending = RunEnding::Completed;
        break;
      case RecordedStatus::CompletedWithFailures:
        log.ending = RunEnding::CompletedWithFailures;
        break;
      case RecordedStatus::Stopped:
        log.ending = RunEnding::Stopped;
        break;
    }
  }
  for (const RecordedEntryFailure& error : record.scanErrors) {
    log.failures.push_back(Failed(error.relativePath, EntryFailure::NotScanned));
  }
  for (const RecordedAction& action : record.actions) {
    const bool notRun = action.end == RecordedEnd::HeldBack || action.end == RecordedEnd::Skipped;
    switch (action.kind) {
      case RecordedKind::Save:
        // A version is saved by a move, which leaves it whole at one place or the other, or by a
        // copy that gives a file its name only once whole. So a save cut off left the version
        // whole, in the mirror or in history; one that failed left the mirror's entry as it
        // was (the mirror action was held back), and history may hold part of a folder.
        if (action.end == RecordedEnd::Failed) {
          log.failures.push_back(Failed(action.relativePath, EntryFailure::NotSaved));
        }
        continue;
      case RecordedKind::Add:
        ++log.added;
        if (!notRun) log.exactAdditions.push_back(action.relativePath);
        break;
      case RecordedKind::Replace:
        ++log.replaced;
        break;
      case RecordedKind::Delete:
        ++log.deleted;
        break;
    }
    if (action.end == RecordedEnd::HeldBack) {
      log.failures.push_back(Failed(action.relativePath, EntryFailure::NotSaved));
    }
    const EntryFailure failure =
        action.kind == RecordedKind::Delete ? EntryFailure::NotRemoved : EntryFailure::CopyFailed;
    for (const RecordedEntryFailure& error : action.failures) {
      log.failures.push_back(Failed(error.relativePath, failure));
    }
  }
  return log;
}

}  // namespace tessaleaf
