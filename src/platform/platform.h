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
//   ProcessServices  (process_services.h)  the temporary log folder, the log's output, locks
//
// The program reaches them as `CurrentPlatform().x()`; a part that needs one concern only may
// take that interface alone. The `*_windows.cpp` files of this folder implement them with the
// Win32 API, the `*_posix.cpp` files with POSIX calls on Linux; only one set is compiled. Both
// sets are split by concern under the same names: `platform_*` (the platform object and its
// error helper), `listing_*`, `copy_*`, `remove_*`, `files_*`, `append_file_*`,
// `temporary_log_*`, `lock_*`, `clock_*`, `console_*`, `status_console_*`, `durability_*` and
// `volume_*`; `names_posix.cpp` maps paths to native byte strings, which Windows does not
// need. What one side's files share is in `posix_internal.h` or `windows_internal.h`, what is
// the same on both in `platform_common.cpp`. Tests may install a fake with `ScopedPlatform`
// to produce faults a real file system cannot (a copy failing half-way, a clock at a chosen
// time); tests/support/forwarding_platform.h hands every call a fake does not make to the real
// platform.
//
// Paths are UTF-16 in the program's own form on every platform: the extended-length forms
// `\\?\C:\dir` or `\\?\UNC\server\share`, or plain text, with `\` as the only separator.
// The POSIX implementation maps them to native paths: a leading `\\?\` is dropped (a leading
// `\\?\UNC\` becomes `//`) and every `\` becomes `/`. Native names come back as UTF-16 with
// nothing lost: UTF-8 is decoded, a byte that is not valid UTF-8 becomes U+DC80 + byte, and a
// `\` inside a native name becomes U+F05C; the mapping back restores the exact bytes.
//
// Every failure of a file-system service is raised as `FileSystemError`, unless the contract
// of the operation says otherwise ("not found" is often a normal answer).
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The byte of Windows-1252 that WideCharToMultiByte(1252, 0, ...) gives for one UTF-16 unit,
// best-fit replacements included; '?' where it would use its default character.
char ConsoleByteOf(char16_t unit);

// How console and log text is encoded: Windows-1252 on Windows, UTF-8 on Linux.
enum class ConsoleEncoding {
  // One byte per UTF-16 code unit, as WideCharToMultiByte gives it for code page 1252, best
  // fit included (ConsoleByteOf); "?" for a unit that has none.
  Windows1252,
  // UTF-8, in which every name can be written; "?" for each unit of a name that is not text (a
  // lone surrogate, such as a byte of a Linux name that is not UTF-8).
  Utf8,
};

// How this platform's console and log text is encoded: Windows-1252 on Windows (what the
// console shows), UTF-8 on Linux (which loses nothing).
ConsoleEncoding NativeConsoleEncoding();

// Text for a console or log line, in the platform's encoding (or the one given). A control
// character (U+0000 to U+001F, U+007F to U+009F) becomes "?", so that no name can split or
// garble a line. Never fails. Every name put into a console or log line is narrowed with it.
std::string ToConsoleText(std::u16string_view text);
std::string ToConsoleText(std::u16string_view text, ConsoleEncoding encoding);

// `path` as this platform shows it to a user: unchanged on Windows (the extended-length form);
// on Linux the native path (no `\\?\` prefix, `/` between names, a `\` inside a name as
// itself), still as UTF-16.
std::u16string DisplayFormOf(const std::u16string& path);

// A path of the program for a console or log line: DisplayFormOf, then ToConsoleText. Every
// path put into a console or log line is shown with it.
std::string ToConsolePath(const std::u16string& path);

// Whether `text` is something this platform's command line can hold: on Windows valid UTF-16
// (what the command line is made of); on Linux anything, since the native-name mapping gives
// every byte string a UTF-16 form.
bool IsNativeText(std::u16string_view text);

// The program's file name in the usage line: "tessaleaf.exe" on Windows, "tessaleaf" on Linux.
std::string_view ProgramFileName();

// The command line of a POSIX process as UTF-16, through the native-name mapping above.
std::vector<std::u16string> ArgumentsFromNative(int argc, char** argv);

}  // namespace tessaleaf
