/*
 * Writes a run's record as lines of tab-separated fields and reads such a record back into a
 * RunRecord. Names and reasons are escaped on the way out, so that a tab or line feed inside them
 * cannot split a line, and unescaped on the way in. The writer gathers lines in two buffers and
 * commit puts them on disk around a flush of the store; the reader replays the lines in order and
 * marks as durable what a later "synced" line covers. Reading stops at the first line it cannot
 * take and keeps what came before. The words, numbering and line order of the two halves must
 * change together.
 */
#include "store/run_record.h"

#include <charconv>
#include <stdexcept>
#include <utility>

#include "paths/text.h"
#include "platform/platform.h"
#include "store/backup_store.h"
#include "store/run_record_format.h"

namespace tessaleaf {
namespace {

namespace format = record_format;

constexpr char kHex[] = "0123456789ABCDEF";

// Control units would break the line format, as tab ends a field and LF ends a line. The percent
// sign is escaped too, so that one in the text can only be the start of an escape.
bool NeedsEscape(char16_t unit) {
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == u'%';
}

// The width is fixed at four hex digits, highest first, so no end mark is needed: a tab becomes
// %0009 and a percent sign %0025.
void AppendEscape(char16_t unit, std::string& out) {
  out += '%';
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Expects a code point that is no surrogate; EscapeRecordText sees to that. U+00E9 takes the
// second branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Takes lower case as well, though AppendEscape writes only upper case.
std::optional<int> HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// An operating system's reason, as one field: bytes that are not UTF-8 (a Windows message in
// its code page) and control bytes are escaped like name units.
std::string EscapeReason(const std::string& reason) {
  // Decided for the whole reason first, as a single byte of 0x80 or more does not show whether it
  // is part of valid UTF-8. In a reason that is not UTF-8, a byte E9 is written as %00E9; in one
  // that is, such bytes pass through unchanged.
  bool utf8 = true;
  try {
    FromUtf8(reason);
  } catch (const std::range_error&) {
    utf8 = false;
  }
  std::string out;
  for (const char c : reason) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%' || (!utf8 && byte >= 0x80)) {
      AppendEscape(byte, out);
    } else {
      out += c;
    }
  }
  return out;
}

// Gives back the bytes of the reason, not text: an escape stands for one byte here, whereas in
// UnescapeRecordText it stands for one UTF-16 unit.
std::optional<std::string> UnescapeReason(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (static_cast<unsigned char>(text[i]) < 0x20) return std::nullopt;
      out += text[i];
      continue;
    }
    // The last digit sits at i + 4 and must exist: "%0025" has size 5, so at i = 0 it just fits.
    if (i + 4 >= text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
      const std::optional<int> digit = HexValue(text[i + k]);
      if (!digit) return std::nullopt;
      value = value * 16 + *digit;
    }
    // EscapeReason only escapes single bytes, so a larger value was not written by it.
    if (value > 0xFF) return std::nullopt;
    out += static_cast<char>(value);
    i += 4;
  }
  return out;
}

// Gives at least one field, even for an empty line, so callers may read the first without a check.
// A tab at the end gives an empty last field. The fields are views into the caller's bytes and
// live no longer than those.
std::vector<std::string_view> FieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// Takes a whole positive decimal number or nothing: "12" gives 12, while "0", "-3", "12x", an
// empty field and a number too large for 64 bits are refused. Callers can therefore subtract 1 to
// get an index.
std::optional<std::int64_t> NumberOf(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The last case leaves the switch for the final return, so that every path gives a word. Reading
// goes through this function too, by way of WordValue, so a changed word makes records already
// written unreadable at that line.
const char* EndWord(RecordedEnd end) {
  switch (end) {
    case RecordedEnd::Done:
      return "done";
    case RecordedEnd::Failed:
      return "failed";
    case RecordedEnd::HeldBack:
      return "held";
    case RecordedEnd::Skipped:
      break;
  }
  return "skipped";
}

const char* StatusWord(RecordedStatus status) {
  switch (status) {
    case RecordedStatus::Completed:
      return "completed";
    case RecordedStatus::CompletedWithFailures:
      return "completed-with-failures";
    case RecordedStatus::Stopped:
      break;
  }
  return "stopped";
}

// Finds the value by writing each candidate as its word and comparing, so that reading and writing
// share one spelling. A value missing from the array passed in can be written but not read back.
template <typename Value, std::size_t N>
std::optional<Value> WordValue(std::string_view word, const Value (&values)[N],
                               const char* (*wordOf)(Value)) {
  for (const Value value : values) {
    if (word == wordOf(value)) return value;
  }
  return std::nullopt;
}

constexpr RecordedKind kKinds[] = {RecordedKind::Save, RecordedKind::Delete, RecordedKind::Replace,
                                   RecordedKind::Add};
constexpr RecordedEnd kEnds[] = {RecordedEnd::Done, RecordedEnd::Failed, RecordedEnd::HeldBack,
                                 RecordedEnd::Skipped};
constexpr RecordedStatus kStatuses[] = {
    RecordedStatus::Completed, RecordedStatus::CompletedWithFailures, RecordedStatus::Stopped};

std::optional<Timestamp> StampOf(std::string_view text) {
  const std::optional<Timestamp> stamp = Timestamp::parse(std::string(text));
  return stamp;
}

// The lines of a record, one at a time: a line is ended by LF, so a line cut short is none.
class RecordLines {
 public:
  explicit RecordLines(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::string_view> next() {
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    ++number_;
    return line;
  }
  std::size_t number() const { return number_; }  // of the last line given

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

// The version a record's first line names, when it is one this build reads; else why not.
struct FirstLine {
  // 0 marks a first line that was refused; the reader tests this and not the text.
  int version = 0;
  std::string unreadable;
};

FirstLine ReadFirstLine(std::string_view line) {
  const std::vector<std::string_view> fields = FieldsOf(line);
  if (fields[0] != format::kFirstWord || fields.size() < 2) {
    return {0, "its first line is not a run record's"};
  }
  const std::optional<std::int64_t> version = NumberOf(fields[1]);
  if (!version || *version < format::kOldestVersion) {
    return {0, "its first line is not a run record's"};
  }
  if (*version > format::kVersion) {
    return {0, "it is of version " + std::to_string(*version) + ", newer than this build reads"};
  }
  const bool checked = *version >= format::kFirstCheckedVersion;
  // From the first checked version on, the checksum is a third field of this line; older records
  // have just the word and the version. The count is tested before the checksum, so a missing
  // field is not reported as a mismatch.
  if (fields.size() != (checked ? 3u : 2u)) return {0, "its first line is not a run record's"};
  if (checked && !format::CheckedContent(line)) {
    return {0, "the checksum of its first line does not match"};
  }
  return {static_cast<int>(*version), ""};
}

// Reads the record line by line up to the first line it cannot take.
class RecordReader {
 public:
  // Gives nothing only when the first line is refused. Trouble further down still gives a record,
  // holding what the lines before it said.
  std::optional<RunRecord> read(std::string_view bytes, std::string* unreadable) {
    RecordLines lines(bytes);
    const std::optional<std::string_view> first = lines.next();
    const FirstLine head =
        first ? ReadFirstLine(*first)
              : FirstLine{0, bytes.empty() ? "it is empty" : "its first line is cut off"};
    if (head.version == 0) {
      if (unreadable != nullptr) *unreadable = head.unreadable;
      return std::nullopt;
    }
    record_.version = head.version;
    record_.lines = 1;
    const bool checked = head.version >= format::kFirstCheckedVersion;
    while (const std::optional<std::string_view> line = lines.next()) {
      const std::optional<std::string_view> content =
          checked ? format::CheckedContent(*line) : line;
      if (!content) {
        stopAt(lines, "its checksum does not match", false);
        break;
      }
      if (!readLine(FieldsOf(*content))) {
        // A torn write cannot leave a whole line with a matching checksum.
        stopAt(lines, "it is not a line of a run record", checked);
        break;
      }
      // Moved on only after the line was taken, so it ends as the number of the last good line.
      record_.lines = lines.number();
    }
    // Moved because a member would otherwise be copied; the reader is used up by this and serves
    // one record.
    return std::move(record_);
  }

 private:
  // The line just given cannot be taken: damage when it is known whole, or when a readable
  // line follows it; otherwise the torn tail of a run cut off.
  void stopAt(RecordLines& lines, std::string what, bool whole) {
    const std::size_t at = lines.number();
    bool readableAfter = false;
    while (!whole && !readableAfter) {
      const std::optional<std::string_view> line = lines.next();
      if (!line) break;
      readableAfter = record_.version >= format::kFirstCheckedVersion
                          ? format::CheckedContent(*line).has_value()
                          : format::HasLineShape(*line);
    }
    if (whole || readableAfter) record_.damage = RecordDamage{at, std::move(what)};
  }

  // Takes one line into the record and returns false when it cannot. The number of fields is part
  // of each match, so a known word with too few or too many fields falls through to the final
  // false like an unknown word.
  bool readLine(const std::vector<std::string_view>& f) {
    const std::string_view word = f[0];
    if (word == "synced" && f.size() == 1) {
      // Only actions that have ended become durable. With 1 and 3 ended and 2 still open, this
      // marks 1 and 3 and durableUpTo_ stops at index 1, so the next "synced" line looks at 2
      // again.
      for (std::size_t i = durableUpTo_; i < record_.actions.size(); ++i) {
        if (record_.actions[i].end) record_.actions[i].durable = true;
      }
      durableUpTo_ = FirstUnended();
      // Hashes are marked on their own, since a hash line can be covered before its action has
      // ended. Once marked they leave the list, so each is visited once.
      for (const auto& [action, hash] : hashesSinceSynced_) {
        record_.actions[action].hashes[hash].durable = true;
      }
      hashesSinceSynced_.clear();
      return true;
    }
    if (word == "start" && f.size() == 2) return (record_.start = StampOf(f[1])).has_value();
    if (word == "finish" && f.size() == 3) {
      record_.status = WordValue(f[1], kStatuses, &StatusWord);
      record_.end = StampOf(f[2]);
      return record_.status && record_.end;
    }
    // The name itself is not kept, only that there was one; the assignment also gives the true to
    // return.
    if (word == "mirror" && f.size() == 2) return record_.mirrorNamed = true;
    if ((word == "source" || word == "rules-file" || word == "rule") && f.size() == 2) {
      std::optional<std::u16string> text = UnescapeRecordText(f[1]);
      if (!text) return false;
      if (word == "source") record_.source = std::move(*text);
      if (word == "rules-file") record_.rulesFile = std::move(*text);
      if (word == "rule") record_.rules.push_back(std::move(*text));
      return true;
    }
    if (word == "scan-error" && f.size() == 3) {
      std::optional<RecordedEntryFailure> failure = FailureOf(f[1], f[2]);
      if (failure) record_.scanErrors.push_back(std::move(*failure));
      return failure.has_value();
    }
    if (word == "plan" && f.size() == 4) {
      const std::optional<std::int64_t> number = NumberOf(f[1]);
      const std::optional<RecordedKind> kind = WordValue(f[2], kKinds, &RecordedKindWord);
      std::optional<std::u16string> path = UnescapeRecordText(f[3]);
      // Plans must be numbered 1, 2, 3 without a gap: after two actions only "3" is accepted. This
      // keeps action n at index n - 1, which ActionOf and the hash list rely on.
      if (!number || *number != static_cast<std::int64_t>(record_.actions.size()) + 1 || !kind ||
          !path) {
        return false;
      }
      RecordedAction action;
      action.number = *number;
      action.kind = *kind;
      action.relativePath = std::move(*path);
      record_.actions.push_back(std::move(action));
      return true;
    }
    if (word == "end" && f.size() == 3) {
      RecordedAction* action = ActionOf(f[1]);
      const std::optional<RecordedEnd> end = WordValue(f[2], kEnds, &EndWord);
      // An action ends once; a second end line for it is refused and stops the reading.
      if (action == nullptr || !end || action->end) return false;
      action->end = end;
      return true;
    }
    // In a record of an older version a hash line is no known line, and falls through to the final
    // false.
    if (word == "hash" && f.size() == 5 && record_.version >= format::kFirstHashVersion) {
      RecordedAction* action = ActionOf(f[1]);
      std::optional<std::u16string> path = UnescapeRecordText(f[2]);
      std::uint64_t size = 0;
      // Not read with NumberOf, which refuses 0 and is signed: an empty file has size 0. The test
      // of the end pointer refuses trailing characters such as "10x".
      const auto [end, error] = std::from_chars(f[3].data(), f[3].data() + f[3].size(), size);
      const std::optional<ContentHash> hash = ContentHash::parse(f[4]);
      if (action == nullptr || !path || error != std::errc() ||
          end != f[3].data() + f[3].size() || f[3].empty() || !hash) {
        return false;
      }
      action->hashes.push_back(RecordedHash{std::move(*path), size, *hash});
      // Kept as indexes, not pointers, because both vectors can still grow and move their elements
      // before the next "synced" line.
      hashesSinceSynced_.emplace_back(static_cast<std::size_t>(action->number - 1),
                                      action->hashes.size() - 1);
      return true;
    }
    if (word == "error" && f.size() == 4) {
      RecordedAction* action = ActionOf(f[1]);
      std::optional<RecordedEntryFailure> failure = FailureOf(f[2], f[3]);
      if (action == nullptr || !failure) return false;
      action->failures.push_back(std::move(*failure));
      return true;
    }
    return false;
  }

  // Meant to run after the marking of a "synced" line: every ended action from durableUpTo_ on is
  // durable then, so the first one that is not has no end yet.
  std::size_t FirstUnended() const {
    std::size_t i = durableUpTo_;
    while (i < record_.actions.size() && record_.actions[i].durable) ++i;
    return i;
  }

  // Null when the number is malformed or its plan has not been read yet, so a line about an action
  // must follow its plan. The pointer is good only until the next plan is added.
  RecordedAction* ActionOf(std::string_view text) {
    const std::optional<std::int64_t> number = NumberOf(text);
    if (!number || *number > static_cast<std::int64_t>(record_.actions.size())) return nullptr;
    return &record_.actions[static_cast<std::size_t>(*number - 1)];
  }

  static std::optional<RecordedEntryFailure> FailureOf(std::string_view path,
                                                       std::string_view reason) {
    std::optional<std::u16string> exact = UnescapeRecordText(path);
    std::optional<std::string> text = UnescapeReason(reason);
    if (!exact || !text) return std::nullopt;
    return RecordedEntryFailure{std::move(*exact), std::move(*text)};
  }

  RunRecord record_;
  std::size_t durableUpTo_ = 0;  // actions before it are all known durable
  // Where the hashes read since the last "synced" line are: action index, hash index.
  std::vector<std::pair<std::size_t, std::size_t>> hashesSinceSynced_;
};

}  // namespace

const char* RecordedKindWord(RecordedKind kind) {
  switch (kind) {
    case RecordedKind::Save:
      return "SAVE";
    case RecordedKind::Delete:
      return "DELETE";
    case RecordedKind::Replace:
      return "REPLACE";
    case RecordedKind::Add:
      break;
  }
  return "ADD";
}

// Keeps every UTF-16 string exactly, even one that is not well formed, so that UnescapeRecordText
// gives back the same units. Ordinary text stays readable as UTF-8.
std::string EscapeRecordText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (NeedsEscape(unit)) {
      AppendEscape(unit, out);
    } else if (IsHigh(unit) && i + 1 < text.size() && IsLow(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const char32_t code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                            (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      AppendUtf8(code, out);
      // The low half is used up; without this it would be taken again as a lone surrogate.
      ++i;
    } else if (IsHigh(unit) || IsLow(unit)) {
      // A surrogate without its partner has no UTF-8 form, so it is written by its value: a lone
      // D83D becomes %D83D.
      AppendEscape(unit, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

// Gives nothing for a raw control byte, a broken escape or plain text that is not UTF-8. Plain
// stretches are converted whole, because a character may take several bytes; each escape adds one
// unit directly, which lets a lone surrogate through.
std::optional<std::u16string> UnescapeRecordText(std::string_view text) {
  std::u16string out;
  std::size_t plainStart = 0;
  // Converts the plain text from plainStart up to end. It leaves plainStart alone; the loop moves
  // it past the escape.
  auto flushPlain = [&](std::size_t end) -> bool {
    if (end == plainStart) return true;
    try {
      out += FromUtf8(text.substr(plainStart, end - plainStart));
    } catch (const std::range_error&) {
      return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    if (text[i] != '%') continue;
    // The text before the escape goes out first, to keep the order. In "a%0009b" the escape is met
    // at i = 1: "a" is added, then the tab, and plainStart becomes 6, where "b" begins.
    if (!flushPlain(i) || i + 4 >= text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
      const std::optional<int> digit = HexValue(text[i + k]);
      if (!digit) return std::nullopt;
      value = value * 16 + *digit;
    }
    out += static_cast<char16_t>(value);
    i += 4;
    plainStart = i + 1;
  }
  if (!flushPlain(text.size())) return std::nullopt;
  return out;
}

// The root is kept because commit flushes the file system it lies on.
RunRecordWriter::RunRecordWriter(const std::u16string& root, const RunRecordStart& start)
    : root_(root) {
  EnsureDirectory(OwnFolder(root));
  EnsureDirectory(RunRecordsFolder(root));
  file_ = CurrentPlatform().createAppendFile(RecordOfRun(root, start.start).path());
  std::string head =
      std::string(format::kFirstWord) + "\t" + std::to_string(format::kVersion) + "\n";
  head += "start\t" + start.start.toString() + "\n";
  head += "source\t" + EscapeRecordText(start.source) + "\n";
  if (!start.rulesFile.empty()) head += "rules-file\t" + EscapeRecordText(start.rulesFile) + "\n";
  for (const std::u16string& rule : start.rules) head += "rule\t" + EscapeRecordText(rule) + "\n";
  file_->append(format::WithChecksums(head));
  // Once the constructor returns, the opening lines are on disk; if it throws, the caller has no
  // writer to go on with.
  file_->sync();
}

RunRecordWriter::~RunRecordWriter() = default;

// Adds the LF itself, so callers pass the line without one; a line that already had one would
// leave an empty line behind, which the reader refuses.
void RunRecordWriter::keep(std::string line) {
  waiting_ += line;
  waiting_ += '\n';
  ++waitingLines_;
}

void RunRecordWriter::mirrorNamed(const std::string& name) { keep("mirror\t" + name); }

void RunRecordWriter::scanError(const std::u16string& relativePath, const std::string& reason) {
  keep("scan-error\t" + EscapeRecordText(relativePath) + "\t" + EscapeReason(reason));
}

// The counter is not reset by commit, as the reader expects one unbroken count over the whole
// record.
std::int64_t RunRecordWriter::plan(RecordedKind kind, const std::u16string& relativePath) {
  ++planned_;
  // Plans are written after the kept lines of the same commit. If an action were planned and ended
  // without a commit between, its end would stand before its plan and the reader would stop there.
  plans_ += "plan\t" + std::to_string(planned_) + "\t" + RecordedKindWord(kind) + "\t" +
            EscapeRecordText(relativePath) + "\n";
  ++waitingLines_;
  return planned_;
}

void RunRecordWriter::entryFailed(std::int64_t action, const std::u16string& relativePath,
                                  const std::string& reason) {
  keep("error\t" + std::to_string(action) + "\t" + EscapeRecordText(relativePath) + "\t" +
       EscapeReason(reason));
}

void RunRecordWriter::fileHashed(std::int64_t action, const std::u16string& relativePath,
                                 std::uint64_t size, const ContentHash& hash) {
  keep("hash\t" + std::to_string(action) + "\t" + EscapeRecordText(relativePath) + "\t" +
       std::to_string(size) + "\t" + hash.text());
}

void RunRecordWriter::ended(std::int64_t action, RecordedEnd end) {
  keep("end\t" + std::to_string(action) + "\t" + EndWord(end));
}

SyncResult RunRecordWriter::commit() {
  // The lines of what ended go to disk with what those actions wrote; only then may a
  // "synced" line vouch for them. The plans come after it, on disk before their actions run.
  if (!waiting_.empty()) {
    file_->append(format::WithChecksums(waiting_));
    file_->sync();
  }
  // The answer does not change what is written next; it is only handed to the caller.
  const SyncResult synced = CurrentPlatform().syncFileSystemOf(root_);
  // Nothing new above: the last "synced" line still vouches for it all.
  file_->append(format::WithChecksums(waiting_.empty() ? plans_ : "synced\n" + plans_));
  file_->sync();
  waiting_.clear();
  plans_.clear();
  waitingLines_ = 0;
  return synced;
}

// The line goes through the kept lines, so a "synced" line follows it in the file. What the flush
// answered is dropped here, unlike in commit.
void RunRecordWriter::finish(RecordedStatus status, const Timestamp& end) {
  keep(std::string("finish\t") + StatusWord(status) + "\t" + end.toString());
  commit();
}

// Each call needs a new reader, since its state covers one record. The text in unreadable is set
// only when nothing is returned, and the pointer may be null.
std::optional<RunRecord> ParseRunRecord(std::string_view bytes, std::string* unreadable) {
  return RecordReader().read(bytes, unreadable);
}

}  // namespace tessaleaf
