/*
 * Turns what a run plans and does into lines of text, gathers them in memory and appends them with
 * checksums to one file per run. The constructor puts the opening lines on disk; later calls add
 * to one of two buffers, waiting_ for what happened and plans_ for what is about to happen. The
 * commit step writes both out around a flush of the store, so their order in the file is fixed
 * there and not by the order of the calls.
 */
#include "store/record_writer.h"

#include <utility>

#include "store/backup_store.h"
#include "store/layout.h"

namespace tessaleaf {

namespace format = record_format;
using format::LineKind;

RunRecordWriter::RunRecordWriter(const std::u16string& root, const RunRecordStart& start,
                                 StoreSync syncStore)
    : syncStore_(std::move(syncStore)) {
  EnsureDirectory(OwnFolder(root));
  EnsureDirectory(RunRecordsFolder(root));
  file_ = CurrentPlatform().createAppendFile(RecordOfRun(root, start.start).path());
  std::string head = format::FirstLine();
  head += format::Line(LineKind::Start, {start.start.toString()});
  head += format::Line(LineKind::Source, {EscapeRecordText(start.source)});
  if (!start.rulesFile.empty()) {
    head += format::Line(LineKind::RulesFile, {EscapeRecordText(start.rulesFile)});
  }
  for (const std::u16string& rule : start.rules) {
    head += format::Line(LineKind::Rule, {EscapeRecordText(rule)});
  }
  // The opening lines are synced before the constructor returns, so a writer that exists has its
  // record on disk; an exception here leaves the caller without a writer.
  file_->append(format::WithChecksums(head));
  file_->sync();
}

RunRecordWriter::~RunRecordWriter() = default;

void RunRecordWriter::keep(std::string line) {
  waiting_ += line;
  ++waitingLines_;
}

void RunRecordWriter::mirrorNamed(const std::string& name) {
  keep(format::Line(LineKind::Mirror, {name}));
}

void RunRecordWriter::scanError(const std::u16string& relativePath, const std::string& reason) {
  keep(format::Line(LineKind::ScanError,
                    {EscapeRecordText(relativePath), EscapeRecordReason(reason)}));
}

// Numbers run on across commits: planned_ is not reset, so after two plans the next one is 3. A
// caller must commit before it reports on that number, for an end kept in the same batch would
// come ahead of its plan in the file.
std::int64_t RunRecordWriter::plan(RecordedKind kind, const std::u16string& relativePath) {
  ++planned_;
  plans_ += format::Line(LineKind::Plan, {std::to_string(planned_), format::WordOf(kind),
                                          EscapeRecordText(relativePath)});
  ++waitingLines_;
  return planned_;
}

void RunRecordWriter::entryFailed(std::int64_t action, const std::u16string& relativePath,
                                  const std::string& reason) {
  keep(format::Line(LineKind::Error, {std::to_string(action), EscapeRecordText(relativePath),
                                      EscapeRecordReason(reason)}));
}

void RunRecordWriter::fileLinked(std::int64_t action, const std::u16string& relativePath,
                                 const std::u16string& savedPath) {
  keep(format::Line(LineKind::Link, {std::to_string(action), EscapeRecordText(relativePath),
                                     EscapeRecordText(savedPath)}));
}

void RunRecordWriter::fileHashed(std::int64_t action, const std::u16string& relativePath,
                                 std::uint64_t size, const ContentHash& hash) {
  keep(format::Line(LineKind::Hash, {std::to_string(action), EscapeRecordText(relativePath),
                                     std::to_string(size), hash.text()}));
}

void RunRecordWriter::ended(std::int64_t action, RecordedEnd end) {
  keep(format::Line(LineKind::End, {std::to_string(action), format::WordOf(end)}));
}

SyncResult RunRecordWriter::commit() {
  // The lines of what ended go to disk with what those actions wrote; only then may a
  // "synced" line vouch for them. The plans come after it, on disk before their actions run.
  if (!waiting_.empty()) {
    file_->append(format::WithChecksums(waiting_));
    file_->sync();
  }
  const SyncResult synced = syncStore_();
  // Nothing new above: the last "synced" line still vouches for it all.
  file_->append(
      format::WithChecksums(waiting_.empty() ? plans_ : format::Line(LineKind::Synced) + plans_));
  file_->sync();
  // Emptied only now: the choice of the "synced" line above tests waiting_, and an exception
  // before this point leaves the kept lines and their count.
  waiting_.clear();
  plans_.clear();
  waitingLines_ = 0;
  return synced;
}

void RunRecordWriter::finish(RecordedStatus status, const Timestamp& end,
                             const RecordedTotals& totals) {
  // Both lines go through waiting_, totals first, so the commit below follows them with a "synced"
  // line.
  keep(format::TotalsLine(totals));
  keep(format::Line(LineKind::Finish, {format::WordOf(status), end.toString()}));
  commit();
}

}  // namespace tessaleaf
