// Whether a run changes the store: decided once, from the settings, and asked by every step
// that would change something.
#pragma once

#include "backup/settings.h"

namespace tessaleaf {

enum class RunMode {
  // The run brings the store in line with the source.
  Update,
  // A dry run: the same lines as a run that updates the store (retention's "Deleting " lines
  // included), and the destination left exactly as it was found.
  DryRun,
};

// The mode `settings` ask for: --dry-run, and --verify-source, which changes nothing.
inline RunMode RunModeOf(const Settings& settings) {
  return settings.dryRun ? RunMode::DryRun : RunMode::Update;
}

}  // namespace tessaleaf
