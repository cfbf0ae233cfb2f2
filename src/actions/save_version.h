// Saving one previous version out of the mirror into the run's history folder.
#pragma once

#include "actions/action.h"

namespace tessaleaf {

class Logger;

// Carries out a history action (one `SavedVersionOf` gives: `source` in the mirror, `target`
// in the history folder at the same relative path): moves the mirror's file or folder there,
// a whole folder in one rename, making the folders that are to hold `target` where missing,
// so that a version costs no bytes written and no free space. Where no rename can do it (a
// volume mounted inside the store; a file that another program holds open without delete
// sharing; a folder the rename is refused for), it copies instead, as `Action::execute` does,
// and the mirror keeps its entry for the mirror action to remove or replace, the copy telling
// `sink` what it writes. Returns `Done`
// once the version is in the history folder, whole; otherwise what the copy gives, its
// failure lines written. Raises nothing for a failed entry.
ExecutionOutcome SaveVersion(const Action& historyAction, Logger& logger,
                             ActionCopySink* sink = nullptr,
                             const FailureSink& onFailure = nullptr);

}  // namespace tessaleaf
