// The one seam between the program and the operating system.
//
// Every operating-system or file-system call of the program goes through the `Platform`
// object, which holds one interface per concern, each with its contract in its own header:
//
//   FileSystem       (file_system.h)       entries, listings, paths, folders, copies, moves,
//                                           removals, whole files, a file's hash
//   Durability       (durability.h)        putting what was written on disk
//   Console          (console.h)           standard output and the status line
//   Clock            (clock.h)             the system clock and the time zone
//   ProcessServices  (process_services.h)  the temporary log folder, the log's output, locks,
//                                           the handlers of requests to stop
//
// The program reaches them as `CurrentPlatform().x()`; a part that needs one concern only may
// take that interface alone. Beside the seam, without a call that can fail and never replaced
// by a fake: console_text.h (console and log text, the command line) and tree_copy.h (a whole
// tree copied as the system finds it), stop_request.h (the request to stop that the handlers
// note and the program heeds). The `*_windows.cpp` files of this folder implement them with
// the Win32 API, the `*_posix.cpp` files with POSIX calls on Linux; only one set is compiled. Both
// sets are split by concern under the same names: `platform_*` (the platform object and its
// error helper), `listing_*`, `copy_*`, `remove_*`, `files_*`, `append_file_*`,
// `temporary_log_*`, `lock_*`, `clock_*`, `console_*`, `status_console_*`, `durability_*`,
// `privacy_*`, `volume_*` and `interrupt_*`; `names_posix.cpp` maps paths to native byte strings,
// which Windows does not need. What one side's files share is in `posix_internal.h` or
// `windows_internal.h`, what is the same on both in `platform_common.cpp`. Tests may install a fake
// with `ScopedPlatform` to produce faults a real file system cannot (a copy failing half-way, a
// clock at a chosen time); tests/support/forwarding_platform.h hands every call a fake does not
// make to the real platform.
//
// Paths are UTF-16 in the program's own form on every platform: the extended-length forms
// `\\?\C:\dir` or `\\?\UNC\server\share`, or plain text, with `\` as the only separator.
// The POSIX implementation maps them to native paths: a leading `\\?\` is dropped (a leading
// `\\?\UNC\` becomes `//`) and every `\` becomes `/`. Native names come back as UTF-16 with
// nothing lost: UTF-8 is decoded, a byte that is not valid UTF-8 becomes U+DC80 + byte, and a
// `\` inside a native name becomes U+F05C; the mapping back restores the exact bytes.
//
// Errors. The seam raises `FileSystemError` (file_system_error.h) for every failure of a
// service of the system: the operation, the path or paths and the system's own reason. Where
// "not found", "refused" or "held open" is a normal answer, the contract says so and the answer
// is a value that says it: nothing (attributesOf, folderIdentity, a lock another process
// holds), an optional reason (keepPrivate, a sync refused), an enum or a status (MoveOutcome,
// ListingStatus); never an empty string standing for "it went well". The console and the clock
// never fail. Above the seam, one style per layer, as HACKING.md lists them: paths/ and time/
// answer what they cannot read with nothing; store/ and recovery/ let FileSystemError through;
// scan/ and actions/ turn a failure of one entry into its line and an outcome (ScanError,
// SkipReason, ExecutionOutcome) and go on; each program catches what is raised in one place and
// ends with its "Error : " line.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/durability.h"
#include "platform/file_system.h"
#include "platform/process_services.h"

namespace tessaleaf {

// Every concern of the seam in one object: what the program reaches.
class Platform : public FileSystem,
                 public Durability,
                 public Console,
                 public Clock,
                 public ProcessServices {};

// The platform in use: the real one unless a test installed another.
Platform& CurrentPlatform();

// The real implementation for this operating system.
Platform& NativePlatform();

// Installs `replacement` for the lifetime of this object (tests only; not thread-safe).
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& replacement);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace tessaleaf
