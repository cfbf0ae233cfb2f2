/*
 * Ties an execution loop to the run's record. Before an action runs, it and the ones after it are
 * planned in a batch and committed; failures and file hashes are then filed under the running
 * action's number, and its outcome under the number it was planned with. Actions are recognised by
 * their place in the list, so they must be started in list order and the list must not change
 * meanwhile.
 */
#include "app/recorded_actions.h"

namespace tessaleaf {

RecordedActions::RecordedActions(RunRecordWriter* record, const std::vector<Action>& actions,
                                 ListKind kind)
    : record_(record), actions_(actions), kind_(kind) {}

// Subtracts addresses, so `action` must be the list's own element; a copy of it would give a
// meaningless index.
std::size_t RecordedActions::indexOf(const Action& action) const {
  return static_cast<std::size_t>(&action - actions_.data());
}

// In a history list each action is a `Save`, whatever its own kind says.
RecordedKind RecordedActions::kindOf(const Action& action) const {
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

void RecordedActions::starting(const Action& action) {
  if (record_ == nullptr) return;
  const std::size_t index = indexOf(action);
  // `numbers_` covers the list from its front without gaps, so an index past its end is not
  // planned yet. With 2500 short paths, batches are committed before actions 0, 1000 and 2000.
  if (index >= numbers_.size()) {
    std::size_t bytes = 0;
    // The byte limit is tested before a path is added, so a batch holds at least one action and
    // its last path may overshoot the limit.
    for (std::size_t next = index;
         next < actions_.size() && next - index < kActionsPerBatch && bytes < kPlanBytesPerBatch;
         ++next) {
      numbers_.push_back(record_->plan(kindOf(actions_[next]), actions_[next].relativePath));
      bytes += actions_[next].relativePath.size() + 16;
    }
    // Must come before the action runs: a run cut off during the action then still shows that it
    // may have begun.
    record_->commit();
  }
  running_ = numbers_[index];
  runningAction_ = &action;
}

std::optional<std::u16string> RecordedActions::relativePathOf(
    const std::u16string& target) const {
  if (runningAction_ == nullptr) return std::nullopt;
  const Action& action = *runningAction_;
  if (target == action.target) return action.relativePath;
  // With the action's target "D:\m\docs" and path "\docs", "D:\m\docs\a.txt" becomes
  // "\docs\a.txt". The separator check keeps "D:\m\docs2" from matching.
  if (target.size() > action.target.size() && target.starts_with(action.target) &&
      target[action.target.size()] == u'\\') {
    return action.relativePath + target.substr(action.target.size());
  }
  return std::nullopt;
}

void RecordedActions::fileCopied(const std::u16string& target, std::uint64_t size,
                                 const ContentHash& hash) {
  if (record_ == nullptr) return;
  if (const auto relativePath = relativePathOf(target)) {
    record_->fileHashed(running_, *relativePath, size, hash);
  }
}

void RecordedActions::entryFailed(const std::u16string& relativePath, const std::string& reason) {
  if (record_ != nullptr) record_->entryFailed(running_, relativePath, reason);
}

void RecordedActions::ended(const Action& action, ExecutionOutcome outcome) {
  if (record_ == nullptr) return;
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
  // Relies on `starting` having planned this action, which gave it its number.
  record_->ended(numbers_[indexOf(action)], end);
}

// The hooks hold `this`, so the object must stay in place for as long as they may be called.
ExecutionHooks RecordedActions::hooks() {
  if (record_ == nullptr) return {};
  return ExecutionHooks{
      [this](const Action& action) { starting(action); },
      [this](const std::u16string& path, const std::string& reason) { entryFailed(path, reason); },
      [this](const Action& action, ExecutionOutcome outcome) { ended(action, outcome); }};
}

}  // namespace tessaleaf
