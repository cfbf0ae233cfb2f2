#include "restore/run_log.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/log_vocabulary.h"
#include "platform/platform.h"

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
  RunActions read(std::string_view bytes) {
    const std::vector<std::string_view> lines = LinesOf(bytes);
    if (!lines.empty() && lines.front() == kDryRun) log_.dryRun = true;
    for (std::string_view line : lines) readLine(line);
    if (log_.ending == RunEnding::Completed && failed_) {
      log_.ending = RunEnding::CompletedWithFailures;
    }
    KeepNames(log_);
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
    lastListed_ = {};
    if (IsListing(line, kAdd)) {
      lastListed_ = line.substr(kAdd.size());
      ++log_.added;
      log_.additions.push_back(RunEntryName::Logged(lastListed_));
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
    if (listing_ && !lastListed_.empty()) {
      log_.failures.push_back({RunEntryName::Logged(lastListed_), failure});
    }
  }

  // The reason is the system's message, which never holds " : "; a folder name may.
  void readScanError(std::string_view rest) {
    failed_ = true;
    const std::size_t end = rest.rfind(" : ");
    log_.failures.push_back({RunEntryName::Logged(rest.substr(0, end)), EntryFailure::NotScanned});
  }

  // While the log is read, its names are views of its bytes; the actions keep copies of just
  // those texts, one after another in one buffer, so the bytes can go.
  static void KeepNames(RunActions& actions) {
    std::size_t size = 0;
    for (const RunEntryName& name : actions.additions) size += name.logged()->size();
    for (const FailedEntry& failed : actions.failures) size += failed.entry.logged()->size();
    auto texts = std::make_shared<std::string>();
    texts->reserve(size);  // never grown past: the views made below stay valid
    const auto keep = [&](RunEntryName& name) {
      const std::string_view text = *name.logged();
      const std::size_t at = texts->size();
      texts->append(text);
      name = RunEntryName::Logged(std::string_view(*texts).substr(at, text.size()));
    };
    for (RunEntryName& name : actions.additions) keep(name);
    for (FailedEntry& failed : actions.failures) keep(failed.entry);
    actions.names = std::move(texts);
  }

  RunActions log_;
  bool listing_ = false;
  bool failed_ = false;
  std::string_view lastListed_;  // a view of the log's bytes
};

}  // namespace

RunActions ParseRunLog(std::string_view bytes) { return LogReader().read(bytes); }

}  // namespace tessaleaf
