#include "restore/run_choice.h"

#include <vector>

namespace tessaleaf {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

bool Restorable(const StoreRuns& store, std::size_t index) {
  return CanRestoreAsOf(store, index).possible;
}

// Whether the run kept a state of its own: a dry run keeps none, and runs after the mirror
// changed nothing. Only such runs are taken, or passed over with a word.
bool KeptAState(const StoreRuns& store, std::size_t index) {
  if (IsDryRun(store.runs[index])) return false;
  return !store.mirror || index <= *store.mirror;
}

std::optional<std::size_t> RunAt(const StoreRuns& store, const Timestamp& time) {
  for (std::size_t i = 0; i < store.runs.size(); ++i) {
    if (store.runs[i].timestamp.toUtcTicks() == time.toUtcTicks()) return i;
  }
  return std::nullopt;
}

// The runs that kept a state and started before `limit`, newest first.
std::vector<std::size_t> StatesBefore(const StoreRuns& store, std::int64_t limit) {
  std::vector<std::size_t> runs;
  for (std::size_t i = store.runs.size(); i-- > 0;) {
    if (store.runs[i].timestamp.toUtcTicks() < limit && KeptAState(store, i)) runs.push_back(i);
  }
  return runs;
}

[[noreturn]] void Refuse(const StoreRuns& store, std::size_t run) {
  throw RunRefused("cannot restore as of " + store.runs[run].name + " : " +
                   CanRestoreAsOf(store, run).reason + "; " + HowFarBack(store, run));
}

// The newest of `states` (newest first) that can be restored, and the line that names the
// ones passed over before it; refuses the newest of them when none can be restored.
RunChoice NewestRestorableOf(const StoreRuns& store, const std::vector<std::size_t>& states,
                             const std::string& noteLead) {
  std::string passed;
  for (const std::size_t run : states) {
    if (Restorable(store, run)) {
      if (passed.empty()) return {run, ""};
      return {run, noteLead + store.runs[run].name + " (" + passed + ")"};
    }
    passed += (passed.empty() ? "run " : "; run ") + store.runs[run].name +
              " cannot be restored : " + CanRestoreAsOf(store, run).reason;
  }
  Refuse(store, states.front());
}

}  // namespace

std::optional<std::size_t> OldestRestorable(const StoreRuns& store) {
  for (std::size_t i = 0; i < store.runs.size(); ++i) {
    if (Restorable(store, i)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> NewestRestorable(const StoreRuns& store) {
  for (std::size_t i = store.runs.size(); i-- > 0;) {
    if (Restorable(store, i)) return i;
  }
  return std::nullopt;
}

std::string HowFarBack(const StoreRuns& store, std::optional<std::size_t> refused) {
  if (refused) {
    for (std::size_t i = *refused; i-- > 0;) {
      if (Restorable(store, i)) {
        return "the newest run before it that can be restored is " + store.runs[i].name;
      }
    }
  }
  const auto oldest = OldestRestorable(store);
  return oldest ? "the oldest run that can be restored is " + store.runs[*oldest].name
                : std::string("no run can be restored");
}

RunChoice ChooseRun(const StoreRuns& store, const RunAsked& asked) {
  switch (asked.kind) {
    case RunAsked::Kind::Newest: {
      const std::vector<std::size_t> states = StatesBefore(store, INT64_MAX);
      if (states.empty()) {
        throw RunRefused("no run in the store kept a state to restore; " + HowFarBack(store));
      }
      return NewestRestorableOf(store, states, "Newest run that can be restored : ");
    }
    case RunAsked::Kind::Before: {
      const std::string before = asked.time.toString();
      const std::vector<std::size_t> states = StatesBefore(store, asked.time.toUtcTicks());
      if (states.empty()) {
        throw RunRefused("no run before " + before + " in the store; " + HowFarBack(store));
      }
      return NewestRestorableOf(store, states,
                                "Newest run that can be restored before " + before + " : ");
    }
    case RunAsked::Kind::AsOf:
      break;
  }
  // One second that names a run: that run, or a refusal that says why not.
  const std::int64_t start = asked.time.toUtcTicks();
  const std::int64_t last = asked.last.toUtcTicks();
  if (last == start) {
    if (const auto run = RunAt(store, asked.time)) {
      if (!Restorable(store, *run)) Refuse(store, *run);
      return {*run, ""};
    }
  }
  // The state at the time typed: the newest run started by its last second. Said in a line
  // when that run lies before the time typed, as it does for a time between two runs.
  const std::string asOf = asked.last.toString();
  const std::vector<std::size_t> states = StatesBefore(store, last + kTicksPerSecond);
  if (states.empty()) {
    throw RunRefused("no run started at or before " + asOf + " in the store; " + HowFarBack(store));
  }
  const std::string lead = "Newest run that can be restored as of " + asOf + " : ";
  RunChoice choice = NewestRestorableOf(store, states, lead);
  if (choice.note.empty() && store.runs[choice.run].timestamp.toUtcTicks() < start) {
    choice.note = lead + store.runs[choice.run].name;
  }
  return choice;
}

}  // namespace tessaleaf
