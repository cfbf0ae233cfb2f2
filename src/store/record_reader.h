// Reads a run's record (the format: record_format.h) back: what restore and the next run's
// recovery know of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_hash.h"
#include "store/record_format.h"
#include "time/timestamp.h"

namespace tessaleaf {

// An entry that failed, as its record shows it.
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

// A file an action made whole as a second name of a version its run saved into history: it
// holds what that version holds, and its hash is the one the version has.
struct RecordedLink {
  std::u16string relativePath;
  std::u16string savedPath;  // the version's path below the roots of the run's history folder
  bool durable = false;      // before a "synced" line, as a hash is
};

// One action as its record shows it.
struct RecordedAction {
  std::int64_t number = 0;
  RecordedKind kind = RecordedKind::Add;
  std::u16string relativePath;
  std::optional<RecordedEnd> end;  // nothing: it may have begun and not finished
  bool durable = false;            // ended before a "synced" line
  std::vector<RecordedEntryFailure> failures;
  std::vector<RecordedHash> hashes;  // in the order the files were written
  std::vector<RecordedLink> links;   // in the order the files were made
};

// Where a record stopped being readable although it goes on (see record_format.h). What comes
// after the line is not read: the lines before it are all a reader has.
struct RecordDamage {
  std::size_t line = 0;  // counted from 1, the record's first line being 1
  std::string what;      // what is wrong with it, e.g. "its checksum does not match"
};

// Where reading a record stopped.
enum class RecordStop {
  AtItsEnd,  // every byte belongs to a line that was read
  TornTail,  // at what a run cut off left (a line cut short, zeros), nothing readable after it
  Damage,    // at a line that cannot be read although the record goes on: see `damage`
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
  std::optional<RecordedTotals> totals;  // nothing before version 4, or cut off before it
  std::optional<RecordedStatus> status;  // nothing: the run did not finish
  std::optional<Timestamp> end;
  RecordStop stop = RecordStop::AtItsEnd;
  std::optional<RecordDamage> damage;  // when `stop` is Damage
};

// What `files` (a map by relative path) holds at each saved version the "link" lines of
// `record` name, as it is before the run's actions apply: a file a link made holds what its
// version held, so whatever vouched for that version vouches for the link.
template <class Files>
std::map<std::u16string, typename Files::mapped_type> LinkedVersionsIn(const RunRecord& record,
                                                                       const Files& files) {
  std::map<std::u16string, typename Files::mapped_type> versions;
  for (const RecordedAction& action : record.actions) {
    for (const RecordedLink& link : action.links) {
      const auto found = files.find(link.savedPath);
      if (found != files.end()) versions.emplace(link.savedPath, found->second);
    }
  }
  return versions;
}

// Reads a record up to the first line it cannot read, and tells a torn tail from damage there
// (`stop`). Nothing when the first line is not a record's first line of a version this build
// reads; `unreadable`, when given, then says what is wrong. Never raises.
std::optional<RunRecord> ParseRunRecord(std::string_view bytes, std::string* unreadable = nullptr);

// The source a record names, from its "source" line, which every version writes third, read
// without the rest of the record (which may hold a line for every file its run wrote). Nothing
// when the record's first three lines cannot be read or name no source.
std::optional<std::u16string> RecordedSource(std::string_view bytes);

// Whether `bytes` are the beginning of this build's first line and no more: a record cut off
// as its run began it, before its first line was whole (the run changed nothing).
bool IsCutBeforeFirstLine(std::string_view bytes);

}  // namespace tessaleaf
