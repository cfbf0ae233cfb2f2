// A list of actions carried out under the run's record: planned in it a batch at a time, ahead
// of running, with how each went and every entry that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/action.h"
#include "actions/unsaved_versions.h"
#include "store/run_record.h"

namespace tessaleaf {

// At most this many actions are planned in one batch: one sync of the store's file system each.
inline constexpr std::size_t kActionsPerBatch = 1000;
// And at most about this many bytes of plan lines.
inline constexpr std::size_t kPlanBytesPerBatch = 256 * 1024;

// Keeps the record of the actions of one list. Does nothing without a record (a dry run).
// The list and the record must outlive it. Main thread only.
class RecordedActions {
 public:
  // `history`: the list saves versions (SAVE); otherwise it is the mirror's list, whose kinds
  // are recorded as they are.
  enum class ListKind { History, Mirror };
  RecordedActions(RunRecordWriter* record, const std::vector<Action>& actions, ListKind kind);

  // Before `action` (an element of the list) runs: when it is not planned yet, plans it and
  // the actions after it, up to a batch, and puts them on disk. Raises FileSystemError.
  void starting(const Action& action);
  // An entry of the running action failed.
  void entryFailed(const std::u16string& relativePath, const std::string& reason);
  // How the running action went.
  void ended(const Action& action, ExecutionOutcome outcome);

  // A file the running action wrote whole at `target` (as a copy listener hears it): its hash
  // goes into the record under its path below the compared roots.
  void fileCopied(const std::u16string& target, std::uint64_t size, const ContentHash& hash);

  // The path below the compared roots of a file the running action wrote at `target`;
  // nothing when no action is running or `target` is not its own.
  std::optional<std::u16string> relativePathOf(const std::u16string& target) const;

  // The three as hooks for an execution loop.
  ExecutionHooks hooks();

 private:
  std::size_t indexOf(const Action& action) const;
  RecordedKind kindOf(const Action& action) const;

  RunRecordWriter* record_;
  const std::vector<Action>& actions_;
  ListKind kind_;
  std::vector<std::int64_t> numbers_;  // the record's number of each planned action
  std::int64_t running_ = 0;
  const Action* runningAction_ = nullptr;
};

}  // namespace tessaleaf
