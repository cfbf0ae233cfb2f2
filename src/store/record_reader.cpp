/*
 * Rebuilds what a run did from the bytes of its record. RecordLines gives one LF-ended line at a
 * time, ReadFirstLine settles the version, and RecordReader checks each later line, splits it with
 * FieldsOf and applies it to the record it is building. Reading ends at the first line that cannot
 * be taken, where stopAt decides between a torn tail and damage. Order matters: a "plan" line has
 * to come before the lines that name its action, and a "synced" line vouches only for what was
 * read before it.
 */
#include "store/record_reader.h"

#include <charconv>
#include <span>
#include <utility>

namespace tessaleaf {
namespace {

namespace format = record_format;
using format::LineKind;

// Empty fields are kept and even an empty line gives one, so callers may take the first field
// without a check. The fields are views into the bytes of `line`.
std::vector<std::string_view> FieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::optional<std::int64_t> NumberOf(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Numbers here count from 1, so zero and negative values are refused along with trailing bytes,
  // an empty text and a value past 64 bits.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The lines of a record, one at a time: a line is ended by LF, so a line cut short is none.
class RecordLines {
 public:
  explicit RecordLines(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::string_view> next() {
    const std::size_t end = rest_.find('\n');
    // The cut line stays in `rest_`, which is how allGiven can later tell it from a record that
    // ends with an LF.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    ++number_;
    return line;
  }
  std::size_t number() const { return number_; }  // of the last line given
  // Whether every byte was in a line given: no line cut short is left.
  bool allGiven() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

// The version a record's first line names, when it is one this build reads; else why not.
struct FirstLine {
  // 0 stands for a refused first line, with the reason in `unreadable`; a version that can be read
  // is at least 1.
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
  // Tested before the field count and the checksum, so a newer record is reported as too new even
  // if its first line is laid out differently.
  if (*version > format::kVersion) {
    return {0, "it is of version " + std::to_string(*version) + ", newer than this build reads"};
  }
  const bool checked = *version >= format::kFirstCheckedVersion;
  // The line is split with its checksum still on, so from version 3 on that is a third field after
  // the word and the version.
  if (fields.size() != (checked ? 3u : 2u)) return {0, "its first line is not a run record's"};
  if (checked && !format::CheckedContent(line)) {
    return {0, "the checksum of its first line does not match"};
  }
  return {static_cast<int>(*version), ""};
}

// Reads the record line by line up to the first line it cannot take.
class RecordReader {
 public:
  // Gives nothing only when the first line is refused. After that it returns what was read so far,
  // with `stop` telling how the reading ended. The record is moved out at the end, so a reader
  // serves a single call.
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
    for (;;) {
      const std::optional<std::string_view> line = lines.next();
      if (!line) {
        record_.stop = lines.allGiven() ? RecordStop::AtItsEnd : RecordStop::TornTail;
        break;
      }
      // A line without checksums goes on whole, and readLine is then the only test it has to pass.
      const std::optional<std::string_view> content =
          checked ? format::CheckedContent(*line) : line;
      if (!content) {
        // The line may be what a cut write left, so `whole` is false and the lines after it
        // decide.
        stopAt(lines, "its checksum does not match", false);
        break;
      }
      if (!readLine(FieldsOf(*content))) {
        // A torn write cannot leave a whole line with a matching checksum.
        stopAt(lines, "it is not a line of a run record", checked);
        break;
      }
      // Moved on only once the line is taken, so the count leaves out the line that stopped the
      // reading.
      record_.lines = lines.number();
    }
    return std::move(record_);
  }

 private:
  // The line just given cannot be taken: damage when it is known whole, or when a readable
  // line follows it; otherwise the torn tail of a run cut off.
  void stopAt(RecordLines& lines, std::string what, bool whole) {
    // Taken before the search below, which moves the number on.
    const std::size_t at = lines.number();
    bool readableAfter = false;
    while (!whole && !readableAfter) {
      const std::optional<std::string_view> line = lines.next();
      if (!line) break;
      readableAfter = record_.version >= format::kFirstCheckedVersion
                          ? format::CheckedContent(*line).has_value()
                          : format::HasLineShape(*line);
    }
    record_.stop = RecordStop::TornTail;
    if (whole || readableAfter) {
      record_.stop = RecordStop::Damage;
      record_.damage = RecordDamage{at, std::move(what)};
    }
  }

  // Takes one line after the first; false when it makes no sense where it stands.
  bool readLine(const std::vector<std::string_view>& f) {
    // A match also means that `f` has the field count of its kind, so the indexes used below are
    // in range.
    const std::optional<LineKind> kind = format::KindOfLine(f[0], f.size());
    if (!kind) return false;
    switch (*kind) {
      case LineKind::Synced:
        vouchForWhatCameBefore();
        return true;
      case LineKind::Start:
        return (record_.start = Timestamp::parse(f[1])).has_value();
      case LineKind::Finish:
        record_.status = format::StatusNamed(f[1]);
        record_.end = Timestamp::parse(f[2]);
        // A record from before version 4 cannot hold this status, so there the line is refused
        // although its word is known.
        if (record_.status == RecordedStatus::Interrupted && !readsTotals()) return false;
        return record_.status && record_.end;
      case LineKind::Totals:
        record_.totals = format::TotalsOfFields(std::span(f).subspan(1));
        return readsTotals() && record_.totals;
      case LineKind::Mirror:
        // The assignment is also the result, true. The name in the field is neither decoded nor
        // kept.
        return record_.mirrorNamed = true;
      case LineKind::Source:
      case LineKind::RulesFile:
      case LineKind::Rule:
        return readText(*kind, f[1]);
      case LineKind::ScanError: {
        std::optional<RecordedEntryFailure> failure = FailureOf(f[1], f[2]);
        if (failure) record_.scanErrors.push_back(std::move(*failure));
        return failure.has_value();
      }
      case LineKind::Plan:
        return readPlan(f);
      case LineKind::End: {
        RecordedAction* action = ActionOf(f[1]);
        const std::optional<RecordedEnd> end = format::EndNamed(f[2]);
        // A second "end" for the same action is refused, so the first outcome stands.
        if (action == nullptr || !end || action->end) return false;
        action->end = end;
        return true;
      }
      case LineKind::Hash:
        // The version is tested first, so a refused line has not touched the record.
        return record_.version >= format::kFirstHashVersion && readHash(f);
      case LineKind::Link:
        return record_.version >= format::kFirstLinkVersion && readLink(f);
      case LineKind::Error: {
        RecordedAction* action = ActionOf(f[1]);
        std::optional<RecordedEntryFailure> failure = FailureOf(f[2], f[3]);
        if (action == nullptr || !failure) return false;
        action->failures.push_back(std::move(*failure));
        return true;
      }
    }
    return false;
  }

  // Whether the record's version has "totals" lines and the "interrupted" status.
  bool readsTotals() const { return record_.version >= format::kFirstTotalsVersion; }

  // Marks as durable the actions that have ended and the hashes and links read since the last
  // "synced" line. An action still open stays unmarked, and an "end" read later has to wait for
  // the next "synced" line.
  void vouchForWhatCameBefore() {
    for (std::size_t i = durableUpTo_; i < record_.actions.size(); ++i) {
      if (record_.actions[i].end) record_.actions[i].durable = true;
    }
    // Has to follow the marking, as it goes by `durable`. With actions 1 and 3 ended and 2 open, 1
    // and 3 are marked and this becomes 1, the index of action 2, so the next call starts there
    // and does not miss it.
    durableUpTo_ = FirstUnended();
    for (const auto& [action, hash] : hashesSinceSynced_) {
      record_.actions[action].hashes[hash].durable = true;
    }
    // Emptied so that each "synced" line costs only what is new since the last one.
    hashesSinceSynced_.clear();
    for (const auto& [action, link] : linksSinceSynced_) {
      record_.actions[action].links[link].durable = true;
    }
    linksSinceSynced_.clear();
  }

  bool readText(LineKind kind, std::string_view field) {
    std::optional<std::u16string> text = UnescapeRecordText(field);
    if (!text) return false;
    if (kind == LineKind::Source) record_.source = std::move(*text);
    if (kind == LineKind::RulesFile) record_.rulesFile = std::move(*text);
    if (kind == LineKind::Rule) record_.rules.push_back(std::move(*text));
    return true;
  }

  bool readPlan(const std::vector<std::string_view>& f) {
    const std::optional<std::int64_t> number = NumberOf(f[1]);
    const std::optional<RecordedKind> kind = format::KindNamed(f[2]);
    std::optional<std::u16string> path = UnescapeRecordText(f[3]);
    // Numbers have to run 1, 2, 3 without gap or repeat: after three plans only 4 is taken. This
    // keeps an action's index at its number less one, which ActionOf, readHash and readLink rely
    // on.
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

  bool readHash(const std::vector<std::string_view>& f) {
    RecordedAction* action = ActionOf(f[1]);
    std::optional<std::u16string> path = UnescapeRecordText(f[2]);
    const std::optional<std::uint64_t> size = ParseRecordSize(f[3]);
    const std::optional<ContentHash> hash = ContentHash::parse(f[4]);
    // All fields are decoded before anything is stored, so a bad one leaves the action as it was.
    if (action == nullptr || !path || !size || !hash) return false;
    action->hashes.push_back(RecordedHash{std::move(*path), *size, *hash});
    // Kept as indexes, since a later "plan" line can make the vector of actions move its elements
    // and leave a pointer dangling. The first hash of action 4 is kept as 3 and 0.
    hashesSinceSynced_.emplace_back(static_cast<std::size_t>(action->number - 1),
                                    action->hashes.size() - 1);
    return true;
  }

  bool readLink(const std::vector<std::string_view>& f) {
    RecordedAction* action = ActionOf(f[1]);
    std::optional<std::u16string> path = UnescapeRecordText(f[2]);
    std::optional<std::u16string> saved = UnescapeRecordText(f[3]);
    if (action == nullptr || !path || !saved) return false;
    action->links.push_back(RecordedLink{std::move(*path), std::move(*saved)});
    linksSinceSynced_.emplace_back(static_cast<std::size_t>(action->number - 1),
                                   action->links.size() - 1);
    return true;
  }

  std::size_t FirstUnended() const {
    // Everything before durableUpTo_ is already durable, so the search can start there and the
    // result never moves back.
    std::size_t i = durableUpTo_;
    while (i < record_.actions.size() && record_.actions[i].durable) ++i;
    return i;
  }

  // Null for a number that is malformed or not planned yet, which makes the calling line refused.
  // The pointer holds only until the next action is added.
  RecordedAction* ActionOf(std::string_view text) {
    const std::optional<std::int64_t> number = NumberOf(text);
    if (!number || *number > static_cast<std::int64_t>(record_.actions.size())) return nullptr;
    return &record_.actions[static_cast<std::size_t>(*number - 1)];
  }

  static std::optional<RecordedEntryFailure> FailureOf(std::string_view path,
                                                       std::string_view reason) {
    // The two fields have different forms: the path is decoded to UTF-16, the reason to the bytes
    // it was written from. If either is bad there is no failure to give.
    std::optional<std::u16string> exact = UnescapeRecordText(path);
    std::optional<std::string> text = UnescapeRecordReason(reason);
    if (!exact || !text) return std::nullopt;
    return RecordedEntryFailure{std::move(*exact), std::move(*text)};
  }

  RunRecord record_;
  std::size_t durableUpTo_ = 0;  // actions before it are all known durable
  // Where the hashes read since the last "synced" line are: action index, hash index.
  std::vector<std::pair<std::size_t, std::size_t>> hashesSinceSynced_;
  std::vector<std::pair<std::size_t, std::size_t>> linksSinceSynced_;  // likewise, links
};

}  // namespace

std::optional<RunRecord> ParseRunRecord(std::string_view bytes, std::string* unreadable) {
  // A new reader for each call, so nothing carries over. `unreadable` is written only when the
  // first line is refused and otherwise keeps what it held.
  return RecordReader().read(bytes, unreadable);
}

std::optional<std::u16string> RecordedSource(std::string_view bytes) {
  constexpr int kHeadLines = 3;  // the first line, "start", "source"
  std::size_t headEnd = 0;
  for (int line = 0; line < kHeadLines && headEnd != std::string_view::npos; ++line) {
    // Each round finds the next LF and steps past it. With LFs at 31, 65 and 90, headEnd goes 32,
    // 66, 91 and the first 91 bytes are parsed. With fewer than three LFs it ends as npos, and
    // substr then takes all the bytes.
    headEnd = bytes.find('\n', headEnd);
    if (headEnd != std::string_view::npos) ++headEnd;
  }
  const std::optional<RunRecord> head = ParseRunRecord(bytes.substr(0, headEnd));
  // ParseRunRecord still gives a record when the second or third line is bad, so an empty source
  // is what shows that none was read.
  if (!head || head->source.empty()) return std::nullopt;
  return head->source;
}

bool IsCutBeforeFirstLine(std::string_view bytes) {
  const std::string first = format::WithChecksums(format::FirstLine());
  // Strictly shorter, so a whole first line gives false while one lacking just its LF gives true.
  // Empty input gives true as well, since every text starts with the empty one. Bytes that end
  // before the version number match whatever version was being written.
  return bytes.size() < first.size() && std::string_view(first).starts_with(bytes);
}

}  // namespace tessaleaf
