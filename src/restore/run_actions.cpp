#include "restore/run_actions.h"

#include <utility>

#include "platform/console_text.h"
#include "platform/platform.h"
#include "restore/log_name_match.h"
#include "store/record_reader.h"

namespace tessaleaf {
namespace {

// Calls `visit` with each name on `path` in turn, a view of it, while `visit` returns true;
// whether it went through them all. Leading, doubled and trailing backslashes name nothing.
template <typename Char, typename Visit>
bool EachName(std::basic_string_view<Char> path, Visit&& visit) {
  while (!path.empty()) {
    const std::size_t end = path.find(Char('\\'));
    if (end != 0 && !visit(path.substr(0, end))) return false;
    if (end == std::basic_string_view<Char>::npos) break;
    path.remove_prefix(end + 1);
  }
  return true;
}

bool NameMatches(std::u16string_view exact, std::u16string_view realName) {
  return exact == realName;
}

bool NameMatches(std::string_view logged, std::u16string_view realName) {
  return LoggedNameMatches(realName, logged);
}

}  // namespace

std::vector<RunEntryName> RunEntryName::components() const {
  std::vector<RunEntryName> names;
  std::visit(
      [&](auto path) {
        EachName(path, [&](auto name) {
          names.push_back(RunEntryName(name));
          return true;
        });
      },
      text_);
  return names;
}

bool RunEntryName::namesSourceFolder() const {
  return std::visit([](auto path) { return EachName(path, [](auto) { return false; }); }, text_);
}

bool RunEntryName::matches(std::u16string_view realName) const {
  return std::visit([&](auto name) { return NameMatches(name, realName); }, text_);
}

bool RunEntryName::isAtOrAbove(const std::vector<std::u16string>& entry) const {
  std::size_t depth = 0;
  return std::visit(
      [&](auto path) {
        return EachName(path, [&](auto name) {
          return depth < entry.size() && NameMatches(name, entry[depth++]);
        });
      },
      text_);
}

bool RunEntryName::isAtOrBelow(const std::vector<std::u16string>& entry) const {
  std::size_t depth = 0;
  const bool alongEntry = std::visit(
      [&](auto path) {
        return EachName(path, [&](auto name) {
          if (depth < entry.size() && !NameMatches(name, entry[depth])) return false;
          ++depth;
          return true;
        });
      },
      text_);
  return alongEntry && depth >= entry.size();
}

std::string RunEntryName::shown() const {
  if (const auto* path = std::get_if<std::u16string_view>(&text_)) return ToConsoleText(*path);
  return std::string(std::get<std::string_view>(text_));
}

std::optional<std::u16string_view> RunEntryName::exact() const {
  if (const auto* path = std::get_if<std::u16string_view>(&text_)) return *path;
  return std::nullopt;
}

std::optional<std::string_view> RunEntryName::logged() const {
  if (const auto* text = std::get_if<std::string_view>(&text_)) return *text;
  return std::nullopt;
}

namespace {

FailedEntry Failed(const std::u16string& path, EntryFailure failure) {
  return FailedEntry{RunEntryName::Exact(path), failure};
}

}  // namespace

RunActions ActionsFromRecord(std::shared_ptr<const RunRecord> held) {
  const RunRecord& record = *held;
  RunActions actions;
  // A record is begun before the mirror takes the run's name, and says so once it has; a
  // record cut off before that line leaves it to the store's folders (see ReadStoreRuns).
  actions.reachedScan = record.mirrorNamed;
  actions.reachedListing = !record.actions.empty();
  actions.ending = RunEnding::Unfinished;
  if (record.status) {
    switch (*record.status) {
      case RecordedStatus::Completed:
        actions.ending = RunEnding::Completed;
        break;
      case RecordedStatus::CompletedWithFailures:
        actions.ending = RunEnding::CompletedWithFailures;
        break;
      case RecordedStatus::Stopped:
        actions.ending = RunEnding::Stopped;
        break;
      case RecordedStatus::Interrupted:
        // Stopped at a request between two actions or files: the mirror is part-way, as a
        // killed run leaves it, and the next run finishes it.
        break;
    }
  }
  for (const RecordedEntryFailure& error : record.scanErrors) {
    actions.failures.push_back(Failed(error.relativePath, EntryFailure::NotScanned));
  }
  for (const RecordedAction& action : record.actions) {
    const bool notRun = action.end == RecordedEnd::HeldBack || action.end == RecordedEnd::Skipped;
    switch (action.kind) {
      case RecordedKind::Save:
        // A version is saved by a move, which leaves it whole at one place or the other, or by a
        // copy that gives a file its name only once whole. So a save cut off left the version
        // whole, in the mirror or in history; one that failed left the mirror's entry as it
        // was (the mirror action was held back), and history may hold part of a folder.
        if (action.end == RecordedEnd::Failed) {
          actions.failures.push_back(Failed(action.relativePath, EntryFailure::NotSaved));
        }
        continue;
      case RecordedKind::Add:
        ++actions.added;
        if (!notRun) actions.additions.push_back(RunEntryName::Exact(action.relativePath));
        break;
      case RecordedKind::Replace:
        ++actions.replaced;
        break;
      case RecordedKind::Delete:
        ++actions.deleted;
        break;
    }
    if (action.end == RecordedEnd::HeldBack) {
      actions.failures.push_back(Failed(action.relativePath, EntryFailure::NotSaved));
    }
    const EntryFailure failure =
        action.kind == RecordedKind::Delete ? EntryFailure::NotRemoved : EntryFailure::CopyFailed;
    for (const RecordedEntryFailure& error : action.failures) {
      actions.failures.push_back(Failed(error.relativePath, failure));
    }
  }
  actions.names = std::move(held);
  return actions;
}

}  // namespace tessaleaf
