/*
 * An action goes through starting, then any fileCopied, fileLinked and entryFailed calls, then
 * ended. starting looks for the action's number in the current batch, plans and commits a new
 * batch if it is not there, and sets the running number and target that the calls in between rely
 * on. Copies name files by target path, which relativePathOf turns back into the record's paths. A
 * commit that fails between two files is kept until ended raises it.
 */
#include "backup/recorded_actions.h"

#include <algorithm>
#include <cstdlib>

#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {

RecordedActions::RecordedActions(RunRecordWriter* record, const std::vector<Action>& actions,
                                 ListKind kind, const ActionRoots* history)
    : record_(record),
      actions_(actions),
      kind_(kind),
      history_(history),
      lastCommit_(CurrentPlatform().clockTicks()) {}

std::size_t RecordedActions::indexOf(const Action& action) const {
  // The index comes from the address, so callers must pass the list's own element; a copy of the
  // action would give a meaningless index.
  return static_cast<std::size_t>(&action - actions_.data());
}

bool RecordedActions::recorded(const Action& action) const {
  return kind_ == ListKind::Mirror || action.savesVersion;
}

RecordedKind RecordedActions::kindOf(const Action& action) const {
  // A history list ignores the action's kind: a Replace that saves a version is recorded as Save.
  if (kind_ == ListKind::History) return RecordedKind::Save;
  switch (action.kind) {
    case ActionKind::Delete:
      return RecordedKind::Delete;
    case ActionKind::Replace:
      return RecordedKind::Replace;
    case ActionKind::Add:
    case ActionKind::Skip:
      break;
  }
  return RecordedKind::Add;
}

std::int64_t RecordedActions::numberOf(std::size_t index) const {
  // planBatchFrom appends in rising index order, which this search needs. With indexes 3, 5 and 9
  // in the batch, asking for 6 lands on 9 and gives 0, meaning not planned.
  const auto found = std::lower_bound(batch_.begin(), batch_.end(), index,
                                      [](const std::pair<std::size_t, std::int64_t>& planned,
                                         std::size_t wanted) { return planned.first < wanted; });
  return found != batch_.end() && found->first == index ? found->second : 0;
}

void RecordedActions::planBatchFrom(std::size_t index) {
  batch_.clear();
  std::size_t bytes = 0;
  // Both limits are tested before an action is added, so the last one may overshoot the bytes, and
  // a single very long path still gets planned. Unrecorded actions take no place in the batch.
  for (std::size_t next = index;
       next < actions_.size() && batch_.size() < kActionsPerBatch && bytes < kPlanBytesPerBatch;
       ++next) {
    const Action& action = actions_[next];
    if (!recorded(action)) continue;
    batch_.emplace_back(next, record_->plan(kindOf(action), action.relativePath));
    bytes += action.relativePath.size() + 16;
  }
  record_->commit();
  lastCommit_ = CurrentPlatform().clockTicks();
}

void RecordedActions::commitWhenDue() {
  if (commitFailure_) return;
  const ClockTime now = CurrentPlatform().clockTicks();
  // A clock set back counts as time gone by: the commits go on at their pace.
  if (std::llabs(now - lastCommit_) < kTicksBetweenCopyCommits) return;
  lastCommit_ = now;
  try {
    record_->commit();
  } catch (const FileSystemError&) {
    commitFailure_ = std::current_exception();
  }
}

void RecordedActions::starting(const Action& action) {
  if (record_ == nullptr) return;
  const std::size_t index = indexOf(action);
  running_ = numberOf(index);
  if (running_ == 0) {
    planBatchFrom(index);
    running_ = numberOf(index);
  }
  runningAction_ = &action;
  // Saved versions are written below the history target, not at the action's own, so the paths
  // that copies report are matched against that one.
  runningTarget_ = kind_ == ListKind::History
                       ? AppendRelativePath(history_->target, action.relativePath)
                       : action.target();
}

bool RecordedActions::planned(const Action& action) const {
  return record_ == nullptr || !recorded(action) || numberOf(indexOf(action)) != 0;
}

std::optional<std::u16string> RecordedActions::relativePathOf(const std::u16string& target) const {
  if (runningAction_ == nullptr) return std::nullopt;
  const Action& action = *runningAction_;
  if (target == runningTarget_) return action.relativePath;
  // The separator test keeps siblings out: with D:\m\docs running as \docs, D:\m\docs\a.txt gives
  // \docs\a.txt, while D:\m\docs2\a.txt gives nothing.
  if (target.size() > runningTarget_.size() && target.starts_with(runningTarget_) &&
      target[runningTarget_.size()] == u'\\') {
    return action.relativePath + target.substr(runningTarget_.size());
  }
  return std::nullopt;
}

void RecordedActions::fileCopied(const std::u16string& target, std::uint64_t size,
                                 const ContentHash& hash) {
  if (record_ == nullptr) return;
  if (const auto relativePath = relativePathOf(target)) {
    record_->fileHashed(running_, *relativePath, size, hash);
    commitWhenDue();
  }
}

void RecordedActions::fileLinked(const std::u16string& target, const std::u16string& savedPath) {
  if (record_ == nullptr) return;
  if (const auto relativePath = relativePathOf(target)) {
    record_->fileLinked(running_, *relativePath, savedPath);
    commitWhenDue();
  }
}

void RecordedActions::entryFailed(const std::u16string& relativePath, const std::string& reason) {
  if (record_ != nullptr) record_->entryFailed(running_, relativePath, reason);
}

void RecordedActions::ended(const Action& action, ExecutionOutcome outcome) {
  if (record_ == nullptr) return;
  // Raised before the end line is written, so the action stays without an end in the record. The
  // failure is never cleared, so later calls raise it too.
  if (commitFailure_) std::rethrow_exception(commitFailure_);
  RecordedEnd end = RecordedEnd::Done;
  switch (outcome) {
    case ExecutionOutcome::Done:
      break;
    case ExecutionOutcome::CopyFailed:
    case ExecutionOutcome::RemoveFailed:
      end = RecordedEnd::Failed;
      break;
    case ExecutionOutcome::HeldBack:
      end = RecordedEnd::HeldBack;
      break;
  }
  record_->ended(numberOf(indexOf(action)), end);
}

ExecutionHooks RecordedActions::hooks() {
  if (record_ == nullptr) return {};
  // The hooks hold this object's address, so it must outlive them.
  return ExecutionHooks{
      [this](const Action& action) { starting(action); },
      [this](const std::u16string& path, const std::string& reason) { entryFailed(path, reason); },
      [this](const Action& action, ExecutionOutcome outcome) { ended(action, outcome); }};
}

}  // namespace tessaleaf
