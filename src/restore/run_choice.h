// Which run a restore or a verification works on, from what the user asked for.
//
// A time means the state at that time: the newest run started by then (by the end of the day
// or minute typed) that can be restored (CanRestoreAsOf); without a time, the newest run that
// can be. After a backup cut off (Ctrl-C, a disk that died), that is the run before it. A run
// passed over on the way is named, with why it cannot be restored, on the one line that names
// the run taken; so is a run taken from before the time typed. A run the user named exactly
// (the second it started) that cannot be restored is refused; the refusal names the newest run
// before it that can be restored, else how far back the store reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "restore/restore_request.h"
#include "restore/store_runs.h"

namespace tessaleaf {

struct RunChoice {
  std::size_t run = 0;  // index into the store's runs
  // One line for the console when runs were passed over on the way to `run`, naming it and
  // saying why each was passed over; empty when `run` is the one the words asked for.
  std::string note;
};

// What stops a restore before it starts: the text of its one "Error : " line.
class RunRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The run to work on; raises RunRefused when there is none.
RunChoice ChooseRun(const StoreRuns& store, const RunAsked& asked);

// The oldest and the newest run that can be restored; nothing when none can.
std::optional<std::size_t> OldestRestorable(const StoreRuns& store);
std::optional<std::size_t> NewestRestorable(const StoreRuns& store);

// Where the store still reaches from run `refused` (which cannot be restored), for the end of
// a refusal: "the newest run before it that can be restored is T", else "the oldest run that
// can be restored is T", else "no run can be restored". Without `refused`, only the last two.
std::string HowFarBack(const StoreRuns& store, std::optional<std::size_t> refused = std::nullopt);

}  // namespace tessaleaf
