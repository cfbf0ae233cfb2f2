// The settings of one backup run, read from the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/program_version.h"
#include "cli/typed_path.h"

namespace tessaleaf {

// Files copied at once without --threads: enough to hide the waits of a share or of a disk's
// queue, few enough that a local disk does not seek between them more than it gains.
inline constexpr std::int32_t kDefaultCopyThreads = 8;
// The most --threads takes: beyond it a destination gains nothing but open files.
inline constexpr std::int32_t kMostCopyThreads = 64;

// What one run needs from the command line. Built once, then only read.
struct Settings {
  // Both paths are stored in extended-length form (NormalizePath), as given otherwise; they
  // must not be empty.
  Settings(const std::u16string& source, const std::u16string& destination);

  std::u16string sourcePath;
  std::u16string destinationPath;
  std::u16string exclusionFile;  // as typed, relative paths included; empty when not given
  bool dryRun = false;
  // An empty source folder is meant: the run may empty a mirror that holds entries. Without
  // it such a run stops, since an unplugged drive or a wrong path looks just the same.
  bool allowEmptySource = false;
  // --source-moved: the source is the store's, moved since its last run (to another drive or
  // path). Without it a run from another source than the one the store's records name stops,
  // since it would empty the mirror of everything the first one holds.
  bool sourceMoved = false;
  // --compare-contents: files whose size and time match are read on both sides, and those
  // whose contents differ are copied again (their mirror version saved first).
  bool compareContents = false;
  // --verify-source: the same comparison lists those files, and the run stops there, changing
  // nothing (a dry run).
  bool verifySource = false;
  bool fetchOnlineOnly = false;  // --fetch-online-only: cloud files only online are downloaded
  bool showProgress = true;      // a status line while standard error is a console; --no-progress
  std::int32_t retentionDays = 30;
  std::int32_t retentionKeepNewest = 1;
  // --threads N: how many files are copied at once into the mirror (1: one after the other).
  std::int32_t copyThreads = kDefaultCopyThreads;
};

// The process ends without a run: `text` goes to standard output as it is, then the process
// exits with `exitStatus` (0 after the usage text, -1 after a command-line error).
struct EarlyExit {
  std::string text;
  int exitStatus = 0;
};

using SettingsOutcome = std::variant<Settings, EarlyExit>;

// Reads the command line (element 0 being the program's own path). `-h` or `--help` anywhere
// before the point where parsing stopped gives the usage text and status 0, even on an
// otherwise wrong command line; `--version` likewise gives the banner line. A parse error, an
// empty directory path or a command line this platform cannot have produced (on Windows, one
// that is not valid UTF-16) gives its message, "\n", the usage text, "\n" and status -1.
// Directory paths are made whole (relative paths, "/", "." and ".." resolved on Windows)
// before they take the extended-length form. Prints nothing itself; never throws on user
// input.
SettingsOutcome ReadSettings(const std::vector<std::u16string>& arguments);

}  // namespace tessaleaf
