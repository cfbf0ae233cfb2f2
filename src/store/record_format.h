// The run record's format, shared by its writer (record_writer.h) and its reader
// (record_reader.h): the lines, their fields, the versions, each line's checksum and how names
// and reasons are written into fields. Nothing else defines the record's layout.
//
// Each real run (never a dry run) writes RecordOfRun (root\.tessaleaf\runs\T.record, T its
// start), and puts it on disk before it renames the mirror, so that a run cut off right after
// that rename is known; its "mirror" line follows the rename. The record is UTF-8 text with LF
// line ends, one item per line, fields separated by one TAB, and each line ending with a TAB
// and its checksum (here "<c>"; see WithChecksums):
//
//   tessaleaf run record<TAB>5<c>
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
//   link<TAB>5<TAB>\pictures\2026\y.jpg<TAB>\photos\y.jpg<c>  (a file action 5 made, whole,
//                                                 as a second name of the version of the old
//                                                 path that this run saved: same bytes, same hash)
//   totals<TAB>3<TAB>1<TAB>2<TAB>70083<TAB>1181116006<TAB>1<TAB>0<c>  (see RecordedTotals)
//   finish<TAB>completed<TAB>2026-12-17T014005+0100<c>  (or completed-with-failures, stopped,
//                                                         interrupted)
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
// 1 to 4 are still read: versions up to 4 hold no "link" lines, version 3 no "totals" line and
// no "interrupted" status, versions 1 and 2 no checksums either (a line that does not parse
// standing for one whose checksum does not match), and version 1 no "hash" lines. A reader of an
// older build takes a line it does not know for damage, so a new line kind or field word comes
// with a new version, which such a reader names as too new instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaleaf {

// What a "plan" line says an action does, how an "end" line says it went, and how a "finish"
// line says the run ended.
enum class RecordedKind { Save, Delete, Replace, Add };
enum class RecordedEnd { Done, Failed, HeldBack, Skipped };
enum class RecordedStatus { Completed, CompletedWithFailures, Stopped, Interrupted };

// What a run did, as its "totals" line gives it, in this order: the mirror's entries added,
// replaced and deleted, the files copied into the mirror and their bytes, the previous versions
// saved into history, and the failures (the lines that named an entry the run could not back up
// or remove as it should). Written just before the "finish" line.
struct RecordedTotals {
  std::uint64_t added = 0;
  std::uint64_t replaced = 0;
  std::uint64_t deleted = 0;
  std::uint64_t filesCopied = 0;
  std::uint64_t bytesCopied = 0;
  std::uint64_t versionsSaved = 0;
  std::uint64_t failures = 0;
  friend bool operator==(const RecordedTotals&, const RecordedTotals&) = default;
};

// The record's form of a name or path (see above), and back; nothing when `text` is not one
// (bad UTF-8, a bad escape, a bare control character).
std::string EscapeRecordText(std::u16string_view text);
std::optional<std::u16string> UnescapeRecordText(std::string_view text);

// The record's form of an operating system's reason, as one field: control bytes, "%" and,
// when the reason is not UTF-8 (a Windows message in its code page), every byte above 0x7F are
// written as "%" and four hex digits; and back, nothing when `text` is not one.
std::string EscapeRecordReason(std::string_view reason);
std::optional<std::string> UnescapeRecordReason(std::string_view text);

// A size in bytes as the record writes it (decimal digits, std::to_string); nothing when `text`
// is not one.
std::optional<std::uint64_t> ParseRecordSize(std::string_view text);

namespace record_format {

inline constexpr std::string_view kFirstWord = "tessaleaf run record";
inline constexpr int kVersion = 5;
inline constexpr int kOldestVersion = 1;  // 1 holds no "hash" lines
inline constexpr int kFirstHashVersion = 2;
inline constexpr int kFirstCheckedVersion = 3;  // each line ends with its checksum
inline constexpr int kFirstTotalsVersion = 4;   // "totals" lines, the "interrupted" status
inline constexpr int kFirstLinkVersion = 5;     // files made as links to saved versions

// The lines after the first, each named by the word of its first field.
enum class LineKind {
  Start,      // start, the run's start time
  Source,     // source, the source as shown to the user
  RulesFile,  // rules-file, its path
  Rule,       // rule, one rule
  Mirror,     // mirror, the mirror's new name
  ScanError,  // scan-error, path, reason
  Plan,       // plan, action number, kind word, path
  Synced,     // synced
  End,        // end, action number, end word
  Error,      // error, action number, path, reason
  Hash,       // hash, action number, path, size, content hash
  Link,       // link, action number, path, the saved version's path
  Totals,     // totals, the seven counts of RecordedTotals
  Finish,     // finish, status word, end time
};

// The "totals" line of `totals`, ended by LF, without its checksum; and the totals the fields
// after its word give, nothing when they are not seven sizes.
std::string TotalsLine(const RecordedTotals& totals);
std::optional<RecordedTotals> TotalsOfFields(std::span<const std::string_view> fields);

// The first line of a record of this build's version, with its LF and without its checksum.
std::string FirstLine();

// A line of `kind`: its word, then `fields` (each already in the record's form), separated by
// TABs, ended by LF; without its checksum.
std::string Line(LineKind kind, std::initializer_list<std::string_view> fields = {});

// The kind of a line that starts with `word` and has `fields` fields in all, the word's among
// them; nothing when no line has that word and that many fields.
std::optional<LineKind> KindOfLine(std::string_view word, std::size_t fields);

// The words of a line's fields, and back.
std::string_view WordOf(RecordedKind kind);
std::string_view WordOf(RecordedEnd end);
std::string_view WordOf(RecordedStatus status);
std::optional<RecordedKind> KindNamed(std::string_view word);
std::optional<RecordedEnd> EndNamed(std::string_view word);
std::optional<RecordedStatus> StatusNamed(std::string_view word);

// `lines` (each ended by LF) with each line's checksum put before its LF: a TAB and 8 lower-case
// hex digits, the low 32 bits of the XXH3 128-bit hash of the line's bytes before that TAB.
std::string WithChecksums(std::string_view lines);

// The bytes of `line` (without its LF) before its checksum, when the checksum is there and
// matches them; nothing otherwise.
std::optional<std::string_view> CheckedContent(std::string_view line);

// Whether `content` starts with a word a record's line starts with and has as many fields as
// such a line: how a reader of a version without checksums tells a line from what is no line.
bool HasLineShape(std::string_view content);

}  // namespace record_format
}  // namespace tessaleaf
