// The record a run keeps of what it changed in the store: written ahead of the changes, read
// by restore and by the next run's recovery.
//
// Each real run (never a dry run) writes root\.tessaleaf\runs\T.record, T its start, and puts
// it on disk before it renames the mirror, so that a run cut off right after that rename is
// known; its "mirror" line follows the rename. The record is UTF-8 text with LF line ends, one
// item per line, fields separated by one TAB, and each line ending with a TAB and its checksum
// (here "<c>"; see run_record_format.h):
//
//   tessaleaf run record<TAB>3<c>
//   start<TAB>2026-12-17T014000+0100<c>
//   source<TAB>/home/me/data<c>
//   rules-file<TAB>/home/me/rules.txt<c>          (only when a rules file was given)
//   rule<TAB>*.tmp<c>                             (one per rule, in file order)
//   mirror<TAB>latest_2026-12-17T014000+0100<c>   (the mirror has this run's name)
//   scan-error<TAB>\photos\locked<TAB>Permission denied<c>
//   plan<TAB>1<TAB>SAVE<TAB>\docs\a.txt<c>        (about to run: SAVE, DELETE, REPLACE or ADD)
//   synced<c>                                     (what is above, and what it did, is on disk)
//   end<TAB>1<TAB>done<c>                         (done, failed, held or skipped)
//   error<TAB>3<TAB>\photos\x.jpg<TAB>Permission denied<c>   (one entry of action 3 failed)
//   hash<TAB>4<TAB>\photos\y.jpg<TAB>52188<TAB>9a0c...e1<c>  (a file action 4 wrote, whole)
//   finish<TAB>completed<TAB>2026-12-17T014005+0100<c>  (or completed-with-failures, stopped)
//
// Names are written exactly as the program holds them: UTF-16 as UTF-8, with a control
// character (U+0000 to U+001F, U+007F to U+009F), a TAB, "%" and a lone surrogate (a byte of a
// Linux name that is not UTF-8, or an unpaired unit of a Windows name) written as "%" and the
// unit's four hex digits, so every name round-trips and no name can split a line or a field.
//
// The run plans its actions a batch at a time: the plan lines of a batch are on disk before the
// first of them runs, so a run cut off at any moment leaves a record naming everything it may
// have changed. A "synced" line is written once everything before it, and everything the
// actions before it wrote, is on disk: an action ended before a "synced" line is known to be
// finished, and a file hashed before one is known whole on disk even when its action never
// ended.
//
// A run cut off leaves a torn tail: the record ends in a line cut short, or in bytes that are no
// line (a power cut may leave zeros where the last writes were), and nothing readable after
// them. A reader takes what is before it. An unreadable line with readable lines after it is
// damage, not a torn tail: something changed the record after it was written, and what the lost
// lines said is unknown. So is a line whose checksum matches but which makes no sense. Versions
// 1 and 2 (no checksums; version 1 holds no "hash" lines) are still read, a line that does not
// parse standing for one whose checksum does not match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/layout.h"
#include "time/dated_path.h"
#include "time/timestamp.h"

namespace tessaleaf {

class AppendFile;

enum class RecordedKind { Save, Delete, Replace, Add };
enum class RecordedEnd { Done, Failed, HeldBack, Skipped };
enum class RecordedStatus { Completed, CompletedWithFailures, Stopped };

// The record's form of a name or path (see above), and back; nothing when `text` is not one
// (bad UTF-8, a bad escape, a bare control character).
std::string EscapeRecordText(std::u16string_view text);
std::optional<std::u16string> UnescapeRecordText(std::string_view text);

// What a run starts its record with.
struct RunRecordStart {
  Timestamp start;
  std::u16string source;     // as shown to the user
  std::u16string rulesFile;  // empty when none was given
  std::vector<std::u16string> rules;
};

// Writes one run's record. Main thread only.
class RunRecordWriter {
 public:
  // Creates the records folder when missing and the record of `start.start`, writes its first
  // lines and puts them on disk. Raises FileSystemError when it cannot: a run that cannot keep
  // its record must not change the store.
  RunRecordWriter(const std::u16string& root, const RunRecordStart& start);
  ~RunRecordWriter();
  RunRecordWriter(const RunRecordWriter&) = delete;
  RunRecordWriter& operator=(const RunRecordWriter&) = delete;

  // Lines kept until the next `commit`.
  void mirrorNamed(const std::string& name);
  void scanError(const std::u16string& relativePath, const std::string& reason);
  // Returns the action's number, counted from 1.
  std::int64_t plan(RecordedKind kind, const std::u16string& relativePath);
  void entryFailed(std::int64_t action, const std::u16string& relativePath,
                   const std::string& reason);
  void ended(std::int64_t action, RecordedEnd end);
  // A file of `action` was written whole with `size` bytes and `hash`.
  void fileHashed(std::int64_t action, const std::u16string& relativePath, std::uint64_t size,
                  const ContentHash& hash);

  // Writes the kept lines and puts on disk everything written so far, in the record and in
  // the store (one sync of the store's file system); then writes a "synced" line and the kept
  // plans, and puts them on disk too. Gives what the store's sync says of a flush the
  // destination refused. Raises FileSystemError.
  SyncResult commit();
  // Writes the "finish" line and commits.
  void finish(RecordedStatus status, const Timestamp& end);

  // How many lines wait for `commit`.
  std::size_t waiting() const { return waitingLines_; }

 private:
  void keep(std::string line);

  std::u16string root_;
  std::unique_ptr<AppendFile> file_;
  std::string waiting_;  // ends, failures and notes, before the next "synced" line
  std::string plans_;    // after it
  std::size_t waitingLines_ = 0;
  std::int64_t planned_ = 0;
};

// One action as its record shows it.
struct RecordedEntryFailure {
  std::u16string relativePath;
  std::string reason;
};

// A file an action wrote whole, with its content's hash.
struct RecordedHash {
  std::u16string relativePath;
  std::uint64_t size = 0;
  ContentHash hash;
  // Before a "synced" line: the file was whole at its place and on disk, whether or not its
  // action ever ended.
  bool durable = false;
};

struct RecordedAction {
  std::int64_t number = 0;
  RecordedKind kind = RecordedKind::Add;
  std::u16string relativePath;
  std::optional<RecordedEnd> end;  // nothing: it may have begun and not finished
  bool durable = false;            // ended before a "synced" line
  std::vector<RecordedEntryFailure> failures;
  std::vector<RecordedHash> hashes;  // in the order the files were written
};

// Where a record stopped being readable although it goes on (see above). What comes after the
// line is not read: the lines before it are all a reader has.
struct RecordDamage {
  std::size_t line = 0;  // counted from 1, the record's first line being 1
  std::string what;      // what is wrong with it, e.g. "its checksum does not match"
};

// A record as read back.
struct RunRecord {
  int version = 0;
  std::size_t lines = 0;  // the lines read, the first line included
  std::optional<Timestamp> start;
  std::u16string source;
  std::u16string rulesFile;
  std::vector<std::u16string> rules;
  bool mirrorNamed = false;
  std::vector<RecordedEntryFailure> scanErrors;
  std::vector<RecordedAction> actions;   // in plan order
  std::optional<RecordedStatus> status;  // nothing: the run did not finish
  std::optional<Timestamp> end;
  std::optional<RecordDamage> damage;  // nothing: whole, or only its tail torn
};

// Reads a record up to the first line it cannot read, and tells a torn tail from damage there.
// Nothing when the first line is not a record's first line of a version this build reads;
// `unreadable`, when given, then says what is wrong.
std::optional<RunRecord> ParseRunRecord(std::string_view bytes, std::string* unreadable = nullptr);

// The words of the record, for lines that name them.
const char* RecordedKindWord(RecordedKind kind);

}  // namespace tessaleaf
