// What one run did, as restore knows it: how far it got and how it ended, what it added, and
// the entries it could not leave in the mirror as it meant to. The one account every part of
// restore works from, whether the run's record told it (exact names) or, for a run of a build
// that kept no record, its archived log (names as console text; see log_name_match.h).
//
// Made by ActionsFromRecord (below) and ParseRunLog (run_log.h); ReadStoreRuns gives each
// run its account.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaleaf {

// How a run ended.
enum class RunEnding {
  Completed,              // "Done in" and no failure line; a "completed" finish
  CompletedWithFailures,  // "Done in" after COPY ERROR, SKIPPED or SCAN ERROR lines
  Stopped,                // an "Error : " line; a "stopped" finish
  Unfinished,             // the account ends before the run did (a killed run), or an
                          // "interrupted" finish (a run stopped at a request)
};

// Why an entry is not as the run meant to leave it in the mirror.
enum class EntryFailure {
  CopyFailed,  // "   COPY ERROR : " after its listing line: the mirror copy may be partial
  NotSaved,    // "   SKIPPED : ": its previous version could not be saved, mirror unchanged
  NotScanned,  // "   SCAN ERROR : ": the folder could not be read, left as it was
  NotRemoved,  // a removal failed: the entry stayed in the mirror (known from records only)
};

// A path, relative to the source folder ("\docs\a.txt"; "\" is the source folder itself), as
// a run's account names it: exactly, from its record, or as its log wrote it. A logged text
// narrows each name to console text, "?" for what does not convert, so it may stand for
// several real names ("\a?.txt" for "\a中.txt" and "\a文.txt"); an exact name stands for one.
// A view: the account it comes from holds the text.
class RunEntryName {
 public:
  static RunEntryName Exact(std::u16string_view path) { return RunEntryName(path); }
  static RunEntryName Logged(std::string_view text) { return RunEntryName(text); }

  // The names on the path, from the source folder down, each a name of the same kind; none
  // for the source folder itself.
  std::vector<RunEntryName> components() const;
  bool namesSourceFolder() const;

  // Whether this one name (a component) may stand for the real name `realName`.
  bool matches(std::u16string_view realName) const;
  // Whether the path may name `entry` (components of real names) or a folder above it.
  bool isAtOrAbove(const std::vector<std::u16string>& entry) const;
  // Whether the path may name `entry` or something below it.
  bool isAtOrBelow(const std::vector<std::u16string>& entry) const;

  // As restore's lines show it: the console text of an exact path, a logged text as it is.
  std::string shown() const;

  // The text of its one kind, for a lookup that can go straight to an exact name; nothing for
  // the other kind.
  std::optional<std::u16string_view> exact() const;
  std::optional<std::string_view> logged() const;

  friend bool operator==(const RunEntryName&, const RunEntryName&) = default;
  friend bool operator<(const RunEntryName& a, const RunEntryName& b) { return a.text_ < b.text_; }

 private:
  explicit RunEntryName(std::u16string_view path) : text_(path) {}
  explicit RunEntryName(std::string_view text) : text_(text) {}

  std::variant<std::u16string_view, std::string_view> text_;
};

struct FailedEntry {
  RunEntryName entry;
  EntryFailure failure;
};

struct RunActions {
  bool dryRun = false;
  bool reachedScan = false;     // the run got past opening the store (it renamed the mirror)
  bool reachedListing = false;  // it listed (or planned) its mirror actions
  RunEnding ending = RunEnding::Unfinished;
  std::vector<std::string> errors;  // what its log's "Error : " lines say, in order
  std::int64_t added = 0;
  std::int64_t replaced = 0;
  std::int64_t deleted = 0;
  // What it added (from a record: what it may have added, when it was cut off), in order. A
  // logged text comes once for each entry the log shows under it.
  std::vector<RunEntryName> additions;
  std::vector<FailedEntry> failures;
  // What the names above are views of: the record, or the texts kept from the log.
  std::shared_ptr<const void> names;
};

struct RunRecord;

// What a run did as its record tells it: exact names, and each failure on its own entry. The
// names are views of `record`, which the result keeps.
RunActions ActionsFromRecord(std::shared_ptr<const RunRecord> record);

}  // namespace tessaleaf
