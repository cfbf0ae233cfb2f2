// A list of actions carried out under the run's record: planned in it a batch at a time, ahead
// of running, with how each went and every entry that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/action.h"
#include "actions/unsaved_versions.h"
#include "platform/ticks.h"
#include "store/record_writer.h"

namespace tessaleaf {

// At most this many actions are planned in one batch: one sync of the store's file system each.
inline constexpr std::size_t kActionsPerBatch = 1000;
// And at most about this many bytes of plan lines.
inline constexpr std::size_t kPlanBytesPerBatch = 256 * 1024;
// While copies go on, the record is put on disk with what they wrote about this often (in
// 100-nanosecond units): a file whose hash line a "synced" line follows is known whole on disk
// even when its action never ends, so a run cut off costs the next one at most about a second
// of copying, for one sync of the store's file system a second.
inline constexpr std::int64_t kTicksBetweenCopyCommits = kTicksPerSecond;

// Keeps the record of the actions of one list. Does nothing without a record (a dry run).
// The list and the record must outlive it. Main thread only.
class RecordedActions {
 public:
  // `History`: the versions the list's actions save (SAVE), only of those that save one
  // (`savesVersion`), by their `SavedVersionOf` into `history`, which must be given and outlive
  // the object; `Mirror`: the list's actions themselves, every one, their kinds recorded as
  // they are.
  enum class ListKind { History, Mirror };
  RecordedActions(RunRecordWriter* record, const std::vector<Action>& actions, ListKind kind,
                  const ActionRoots* history = nullptr);

  // Before `action` (an element of the list, recorded by this list's kind) runs: when it is
  // not planned yet, plans it and the recorded actions after it, up to a batch, and puts them
  // on disk. Actions run in the list's order. Raises FileSystemError.
  void starting(const Action& action);
  // Whether `starting(action)` would plan nothing: the action is planned already, or is not
  // recorded (by this list's kind, or without a record). Copies run ahead of their turn on a
  // pool only within the batch planned last, so that every plan is on disk before its
  // actions run and the record's lines keep their order.
  bool planned(const Action& action) const;
  // An entry of the running action failed.
  void entryFailed(const std::u16string& relativePath, const std::string& reason);
  // How the running action went.
  void ended(const Action& action, ExecutionOutcome outcome);

  // A file the running action wrote whole at `target` (as a copy sink hears it): its hash
  // goes into the record under its path below the compared roots, and the record is committed
  // when the last commit is `kTicksBetweenCopyCommits` or more away. Raises nothing, since a
  // copy is running: a commit that fails is raised by the action's `ended`, and no commit is
  // tried after it (the record's tail may be torn).
  void fileCopied(const std::u16string& target, std::uint64_t size, const ContentHash& hash);

  // A file the running action made at `target` as a second name of the version of
  // `savedPath` this run saved: into the record, committed as `fileCopied` commits.
  void fileLinked(const std::u16string& target, const std::u16string& savedPath);

  // The path below the compared roots of a file the running action wrote at `target`;
  // nothing when no action is running or `target` is not its own.
  std::optional<std::u16string> relativePathOf(const std::u16string& target) const;

  // The three as hooks for an execution loop.
  ExecutionHooks hooks();

 private:
  std::size_t indexOf(const Action& action) const;
  bool recorded(const Action& action) const;
  RecordedKind kindOf(const Action& action) const;
  // The record's number of the action at `index`, when the batch planned last holds it.
  std::int64_t numberOf(std::size_t index) const;
  void planBatchFrom(std::size_t index);
  void commitWhenDue();

  RunRecordWriter* record_;
  const std::vector<Action>& actions_;
  ListKind kind_;
  const ActionRoots* history_;
  // The list's index and the record's number of each action of the batch planned last, in
  // list order: one batch at a time, so that the record costs no memory per action.
  std::vector<std::pair<std::size_t, std::int64_t>> batch_;
  std::int64_t running_ = 0;
  std::u16string runningTarget_;  // where the running action writes, as copies name it
  const Action* runningAction_ = nullptr;
  ClockTime lastCommit_;
  std::exception_ptr commitFailure_;
};

}  // namespace tessaleaf
