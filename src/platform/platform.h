// The one seam between the program and the operating system.
//
// Every operating-system or file-system call of the program goes through the `Platform`
// interface. The `*_windows.cpp` files of this folder implement it with the Win32 API, the
// `*_posix.cpp` files with POSIX calls on Linux; only one set is compiled. Both sets are split
// by concern under the same names: `platform_*` (the platform object and its error helper),
// `listing_*`, `copy_*`, `remove_*`, `files_*`, `append_file_*`, `temporary_log_*`, `lock_*`,
// `clock_*` and `console_*`; `names_posix.cpp` maps paths to native byte strings, which Windows does not
// need. What one side's files share is in `posix_internal.h` or `windows_internal.h`, what is
// the same on both in `platform_common.cpp`. Tests may install a fake with
// `ScopedPlatform` to produce faults a real file system cannot (a copy failing half-way, a
// clock at a chosen time).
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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "paths/name_case.h"
#include "platform/content_hash.h"
#include "platform/entry_info.h"

namespace tessaleaf {


// Attribute bits, as Windows reports them. The POSIX implementation sets the same bits.
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeSystem = 0x4;  // FIFOs, sockets, devices on POSIX
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;  // symbolic links on POSIX

// How a copy writes a file that does not exist yet at its target.
enum class CopyWrite {
  // In place, its last-write time set last: a copy cut off leaves a file under the target's
  // name whose time differs from its source's. What the mirror takes, one rename fewer per
  // file: the run's record names the copy until it is known whole on disk, and the next run
  // copies such a file again without saving it as a version.
  InPlaceWhenNew,
  // Under a temporary name beside the target, renamed onto it only once complete: a copy cut
  // off leaves nothing under the target's name. What a saved version or an archived log
  // takes, which nothing compares again.
  WholeOnly,
};

// The mark of the program's own temporary copies: `.` + the target's name (cut to fit) +
// (from the second attempt on) `.` + a number + this suffix, beside the target. The copy makes
// these names wherever it writes, in a store or not, and the platform recognises them, so they
// are the platform's; every name of a store itself is made in store/layout.h.
inline constexpr std::u16string_view kTemporaryCopySuffix = u".tessaleaf-tmp";

// Whether `name` is the name of one of the program's temporary copies (a file whose copy was
// cut off, when found later). Such names are kept for the program: a user's file so named is
// left out of a backup with a line saying so, and restore never gives one back.
bool IsTemporaryCopyName(std::u16string_view name);

// A copy reads a source file again when it changed while it was read (its size, last-write
// time or change time moved on before the copy ended): the bytes copied may then be a mix of
// two contents that the file never held at once. After this many attempts in all, the copy
// fails with kChangedWhileCopied as its reason.
inline constexpr int kCopyAttempts = 3;
inline constexpr char kChangedWhileCopied[] = "it changed while it was copied";

// A failed file-system operation: the operation's name ("create_directory", "rename", ...),
// the path or paths it worked on, and the operating system's reason. `what()` names all three,
// with the paths narrowed for the console.
class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(std::string operation, std::u16string path, std::string reason);
  FileSystemError(std::string operation, std::u16string path, std::u16string path2,
                  std::string reason);

  const std::string& operation() const { return operation_; }
  const std::u16string& path() const { return path_; }
  const std::u16string& path2() const { return path2_; }  // empty for one-path operations
  // The operating system's text for the error, for example "Access is denied." or
  // "Permission denied"; what the "   COPY ERROR : " line shows.
  const std::string& reason() const { return reason_; }

 private:
  std::string operation_;
  std::u16string path_;
  std::u16string path2_;
  std::string reason_;
};

// How a folder listing went.
enum class ListingStatus {
  Complete,  // every entry was reported
  Missing,   // the folder does not exist (or a component of its path is not a folder)
  Failed,    // the listing could not start or stopped part-way; see `reason`
};

struct ListingResult {
  ListingStatus status = ListingStatus::Complete;
  std::string reason;  // the operating system's text when `status` is Failed
};

// Identity of a folder on its volume: device and inode on POSIX, volume serial number and
// file index on Windows. Two paths name the same folder when their identities are equal.
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// The clock a file system keeps last-write times in.
enum class TimeBase {
  Utc,    // a moment: what a file's time stands for never changes
  Local,  // the local time of the machine that wrote it (FAT, and on Windows exFAT, whose
          // files a camera writes without an offset from UTC): after a change of daylight
          // saving time, every file written before it reads one hour off
};

// What the file system holding a folder keeps, as the comparison of a run relies on it.
struct VolumeTraits {
  // Last-write times are kept to this many 100-nanosecond units: 1 on NTFS and on Linux
  // file systems with nanosecond times, 100'000 (10 ms) on exFAT, 20'000'000 (2 s) on FAT.
  std::int64_t timePrecision = 1;
  NameCase names = NameCase::Sensitive;
  TimeBase timeBase = TimeBase::Utc;
  friend bool operator==(const VolumeTraits&, const VolumeTraits&) = default;
};

// The traits of a Windows file system known by the name GetVolumeInformationW gives ("NTFS",
// "exFAT", "FAT32", ...); names that differ only in case are one file on every Windows volume,
// and FAT keeps local times, as exFAT does for a file written without its offset from UTC
// (which Windows then reads as local time). An unknown name is taken as keeping every unit: a file
// copied again for nothing is better than a change never backed up. A share reports the name its
// server chooses, whatever the disk behind it: a run measures the step itself (see
// store/time_probe.h).
VolumeTraits WindowsVolumeTraits(std::u16string_view fileSystemName);

// How far a flush of a file system reached.
struct SyncResult {
  // Empty when everything was flushed; otherwise the system's text for the first flush that the
  // destination refused: what the program wrote there is only as safe as the destination keeps
  // it by itself.
  std::string refusal;
};

// How a move inside one store went, where the move cannot be made by a rename and the caller
// must copy instead. Any other failure is raised.
enum class MoveOutcome {
  Moved,
  // The two paths lie on different volumes: a volume mounted inside the store (EXDEV;
  // ERROR_NOT_SAME_DEVICE), or the entry is itself such a mount point (EBUSY).
  OtherVolume,
  // Windows: another program holds the entry, or a file below the folder, open without
  // delete sharing (ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED),
  // still so after the short waits for a scanner's hold. POSIX never answers this.
  HeldOpen,
};

// The two output streams a console program writes to.
enum class StandardStream { Output, Error };

// The log file of a run: written only by the log worker thread.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // Appends the bytes; a line feed is stored as the platform's line end (CR LF on Windows,
  // LF on POSIX). Failures are silently dropped: the console output goes on regardless.
  virtual void write(std::string_view text) = 0;
  // Hands what was written to the operating system (a killed process loses none of it).
  virtual void flush() = 0;
  // flush, then returns once that is on disk (fdatasync; FlushFileBuffers), so that a power
  // cut or a reboot keeps it. Failures are dropped.
  virtual void sync() { flush(); }
};

// An operating-system lock held while the object lives; it dies with the process, so a
// killed run never blocks the next one. The lock file also holds a short note, which outlives
// the process and the lock: how a run tells the next one that it did not finish.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
  // The note in the lock file, as bytes; empty when there is none. Raises FileSystemError
  // ("lock_note") when it cannot be read.
  virtual std::string note() = 0;
  // Replaces the note, and returns only once the note is on disk (flushed), so that it
  // survives a power cut from then on. Raises FileSystemError ("lock_note").
  virtual void writeNote(std::string_view text) = 0;
};

// A file written from start to end, put on disk when its writer chooses: a run's record.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Appends the bytes as they are. Raises FileSystemError ("append").
  virtual void append(std::string_view bytes) = 0;
  // Returns once everything appended is on disk (fsync; FlushFileBuffers). Raises
  // FileSystemError ("sync").
  virtual void sync() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Queries -------------------------------------------------------------------------

  // The attribute bits of the entry at `path`, following symbolic links; nothing when the
  // query fails (the entry is missing, or cannot be queried).
  virtual std::optional<std::uint32_t> attributesOf(const std::u16string& path) = 0;

  // Reports every entry of `folder` once, in no particular order, except "." and "..".
  // Symbolic links are followed: an entry carries its target's directory bit, time and size,
  // plus kAttributeReparsePoint; a dangling link is reported with its own data. On POSIX,
  // FIFOs, sockets and devices carry kAttributeSystem. Never raises: the result says how the
  // listing ended; entries reported before a failure stand.
  virtual ListingResult listFolder(const std::u16string& folder,
                                   const std::function<void(EntryInfo&&)>& onEntry) = 0;

  // As listFolder, for a folder whose files nothing compares (they are only moved or removed
  // whole): a plain file or folder may be reported by its name and kind alone, with time and
  // size 0 and no read-only bit, where the listing itself tells the kind (POSIX's d_type).
  // Links, special files and entries whose kind the listing leaves open are described in
  // full. On POSIX, asking each file for its status is nearly all of a large listing's time;
  // a Windows listing carries every detail at no cost. By default, listFolder.
  virtual ListingResult listFolderBrief(const std::u16string& folder,
                                        const std::function<void(EntryInfo&&)>& onEntry) {
    return listFolder(folder, onEntry);
  }

  // The identity of the folder at `path` (links followed); nothing when it cannot be read.
  virtual std::optional<FolderIdentity> folderIdentity(const std::u16string& path) = 0;

  // A path the user typed, made whole the way the platform reads a typed path, without
  // looking at the file system: on Windows GetFullPathNameW (a relative path joined to the
  // current folder, `/` taken as `\`, `.` and `..` resolved); on Linux unchanged, since the
  // kernel itself resolves relative paths and `..` (through links, which text cannot). The
  // path as given when it cannot be made whole.
  virtual std::u16string fullPath(const std::u16string& path) = 0;

  // `path` with every link, `.` and `..` resolved, in the program's path form; nothing when
  // the path cannot be resolved (it does not exist).
  virtual std::optional<std::u16string> resolvedPath(const std::u16string& path) = 0;

  // The traits of the file system that holds the folder at `folder`. Windows: from the file
  // system's name (GetVolumeInformationByHandleW). POSIX: from statfs's f_type; a FUSE
  // volume by the boot sector of its device where that can be read; a case-folding folder
  // (ext4, f2fs) ignores case. The defaults of `VolumeTraits` when nothing is known.
  virtual VolumeTraits volumeTraitsOf(const std::u16string& folder) = 0;

  // --- Files and folders (each failure raises FileSystemError with the operation name) ----

  // "create_directory": one folder; its parent must exist. An existing folder is no error.
  virtual void createFolder(const std::u16string& path) = 0;
  // "create_directory": one folder with the attributes of the folder `model` (on POSIX its
  // permission bits, with full access kept for the owner, so that a later run can still fill
  // it; on Windows its read-only, hidden, system, archive and not-indexed bits); its parent
  // must exist. An existing folder is kept as it is. The new folder is always a plain folder,
  // also where the model is a link or a junction: never a link to where the model leads.
  virtual void createFolderLike(const std::u16string& path, const std::u16string& model) {
    (void)model;
    createFolder(path);
  }
  // Makes the existing folder `folder` and everything below it, now and later, reachable
  // only by the account that runs the program, SYSTEM and the Administrators group (on
  // Windows a protected access list inherited by all below; a folder whose list is protected
  // already, by an earlier call or by the user, is left alone, as are volumes that keep no
  // access lists). Empty when done or when there is nothing to do; the system's reason when
  // the account lacks the rights to change the list, which is no failure: the folder keeps
  // what it had. Does nothing on POSIX, where copies keep their sources' permission bits, and
  // by default.
  virtual std::string keepPrivate(const std::u16string& folder) {
    (void)folder;
    return {};
  }
  // "create_directories": the folder and every missing parent.
  virtual void createFolders(const std::u16string& path) = 0;
  // "exists": false for a missing path (also when a component is not a folder).
  virtual bool exists(const std::u16string& path) = 0;
  // "copy": copies a file or a whole folder tree. A file is copied with its last-write time
  // (on POSIX also its permission bits), replacing an existing target file; a file copied
  // onto an existing folder lands inside it under its own name. A missing target folder is
  // created with the attributes of the source folder. Links are followed; a folder reached
  // again while it is being copied (a loop) is not entered again. Only regular files are
  // copied: anything else (a FIFO, a device) raises. Stops at the first failure and raises it.
  // Windows: every file is written under a temporary name beside its target, then moved onto
  // it, so that a file at its target's name is never a copy cut off half-way by a kill; the
  // file is left to syncFileSystemOf to flush.
  // POSIX: a file that replaces another is written under a temporary name and renamed onto it;
  // a new file is written in place, its last-write time set last; nothing is flushed.
  // Temporary names are those IsTemporaryCopyName knows; one that is taken is never reused.
  // Each file's source is looked at again once its bytes are copied, through a handle held on
  // it since its copy began (the one it is read by, where the program reads it): a file that
  // changed meanwhile is copied again, up to kCopyAttempts times in all, then fails with
  // kChangedWhileCopied, its copy removed, never left under the target's name (an existing
  // target keeps its old content). On Windows the source is opened as readers open it,
  // sharing it with writers and with deletion: a file another program holds open for writing
  // (a log, a database) is copied, and this check decides whether the copy is good.
  virtual void copyRecursive(const std::u16string& source, const std::u16string& target) = 0;
  // "copy_file": one file, replacing an existing target, as copyRecursive writes a file (a
  // source that changes while it is copied included); a new file as `write` says (Windows
  // always writes it under a temporary name).
  virtual void copySingleFile(const std::u16string& source, const std::u16string& target,
                              CopyWrite write = CopyWrite::InPlaceWhenNew) = 0;
  // "copy_file" for each of `files` (listed as a scan saw them, in `sourceFolder`): copies it
  // to the same name in `targetFolder`, as copySingleFile does, and calls `onFailure` with its
  // index and the error for each one that fails; the others are still copied. The two folders
  // are reached once for all files where the platform can (POSIX); by default each file is
  // copied with copySingleFile.
  virtual void copyFiles(const std::u16string& sourceFolder, const std::u16string& targetFolder,
                         std::span<const EntryInfo> files,
                         const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                         CopyWrite write = CopyWrite::InPlaceWhenNew);
  // "rename": replaces an existing target file; may copy across volumes (MoveFileExW flags 3).
  virtual void rename(const std::u16string& from, const std::u16string& to) = 0;
  // "move": renames the file or folder `from` (a link is moved, never what it points to) to
  // `to`, whose parent folder must exist and which must not exist itself: never copies, never
  // replaces (an existing `to` raises). A folder moves whole, with everything below it, in one
  // step of the file system: a kill or a power cut leaves it at one place or the other. When
  // no rename can do it, changes nothing and says why (see MoveOutcome).
  virtual MoveOutcome moveEntry(const std::u16string& from, const std::u16string& to) = 0;
  // "remove_all": a file, or a folder with everything below it. A missing path is no error.
  // A link is removed, never what it points to.
  virtual void removeAll(const std::u16string& path) = 0;
  // "remove": one file. A missing file is no error.
  virtual void removeFile(const std::u16string& path) = 0;

  // --- Durability ------------------------------------------------------------------------
  // Copies, renames and removals return before what they wrote is on disk; a power cut can
  // still take it. One service bounds what it can take.

  // "sync": returns once everything written so far to the file system that holds `folder`
  // (file data and the folder entries leading to it, removals and renames too) is on disk, as
  // far as that file system lets the program flush it. POSIX: one syncfs of that file system.
  // Windows: one flush of the volume where the process may (an administrator); otherwise each
  // file the copies wrote since the last sync, one by one, then the folder itself, which
  // commits the journal of the volume's metadata. Where the destination refuses a flush (a
  // share or a file-system driver answering "Incorrect function." or "Access is denied."), the
  // rest is still flushed and the result names the refusal; that is no failure. Raises
  // FileSystemError ("sync") when `folder` cannot be reached, and on POSIX when syncfs fails
  // (a write that failed: what the run wrote may be lost).
  virtual SyncResult syncFileSystemOf(const std::u16string& folder) = 0;


  // --- Temporary log file ----------------------------------------------------------------

  // The private folder for temporary log files, created when missing. Windows: the user's
  // temporary folder (GetTempPath2W where the system has it, which gives SYSTEM a folder of
  // its own, else GetTempPathW) with the element `name`; empty when that call fails; raises
  // FileSystemError ("temporary_folder") when the folder is a reparse point or belongs to
  // another account.
  // POSIX: $TMPDIR (else /tmp) with `name` + "-" + the numeric user id, mode 0700; raises
  // FileSystemError ("temporary_folder") when the folder is a link, belongs to another user
  // or is open to others.
  virtual std::u16string temporaryLogFolder(std::u16string_view name) = 0;
  // Creates the log file at `path` (exclusively on POSIX, mode 0600), open for writing and
  // readable by others while open. Nothing when it cannot be created.
  virtual std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) = 0;

  // --- Time ------------------------------------------------------------------------------

  // The system clock: 100-nanosecond units since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t clockTicks() = 0;
  // The local time's offset from UTC in minutes (east positive), in effect at `unixSeconds`;
  // 0 when the time-zone query fails. Windows: the zone of GetDynamicTimeZoneInformation with
  // its rules for that moment's year (GetTimeZoneInformationForYear, else this year's).
  virtual std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) = 0;

  // --- Console and process ---------------------------------------------------------------

  // Writes the bytes to standard output as they are (text mode on Windows).
  virtual void writeStdout(std::string_view text) = 0;
  virtual void flushStdout() = 0;

  // Takes an operating-system lock on the folder for as long as the result lives; nothing
  // when another process holds it. Raises FileSystemError ("lock", naming the folder) on other
  // failures. The lock is taken on the file `lockName` in the folder, created when missing,
  // and left there; the caller names it, the platform knowing nothing of what it locks.
  virtual std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder,
                                                    std::u16string_view lockName) = 0;

  // --- Whole-file services ------------------------------------------------------------------
  // The program reads the exclusion-rules file with `readFile`; tests use all three to make and
  // check files through the platform on every operating system. A fake that does not offer
  // them raises.

  // "write_file": creates or replaces the file at `path` holding exactly `bytes`.
  virtual void writeFile(const std::u16string& path, std::string_view bytes) {
    (void)bytes;
    throw FileSystemError("write_file", path, "not supported by this platform");
  }
  // "read_file": the whole content of the file at `path`, as bytes.
  virtual std::string readFile(const std::u16string& path) {
    throw FileSystemError("read_file", path, "not supported by this platform");
  }
  // "read_file": reads the file at `path` from start to end (a link at `path` itself is
  // followed only when `followLink` says so) and gives its size and content hash; `onBytes` hears each piece read, so a large
  // file shows progress. Memory stays the same whatever the file's size.
  struct HashedFile {
    std::uint64_t size = 0;
    ContentHash hash;
  };
  virtual HashedFile hashFile(const std::u16string& path,
                              const std::function<void(std::uint64_t)>& onBytes,
                              bool followLink = false) {
    (void)onBytes;
    (void)followLink;
    throw FileSystemError("read_file", path, "not supported by this platform");
  }
  // "set_time": sets the last-write time of the entry at `path` (links followed), in
  // 100-nanosecond units since 1601-01-01 UTC, as listings report it.
  virtual void setLastWriteTime(const std::u16string& path, std::int64_t ticksSince1601) {
    (void)ticksSince1601;
    throw FileSystemError("set_time", path, "not supported by this platform");
  }

  // "create_file": creates the file at `path`, replacing one that is there, open for
  // appending; readable by others while open. A fake that does not offer it raises.
  virtual std::unique_ptr<AppendFile> createAppendFile(const std::u16string& path) {
    throw FileSystemError("create_file", path, "not supported by this platform");
  }

  // --- Status line on the console ------------------------------------------------------------
  // A status line is drawn only where a user watches: these answer "no console" by default, so
  // a fake platform draws nothing unless it says otherwise.

  // Whether the stream is an interactive console: isatty on POSIX; GetConsoleMode on the
  // stream's handle on Windows (a pipe, a file or a Wine pseudo-terminal is not one).
  virtual bool isConsole(StandardStream stream) {
    (void)stream;
    return false;
  }
  // The width in columns of the console standard error shows on; 0 when unknown.
  virtual int errorConsoleWidth() { return 0; }
  // Replaces what the console shows on the cursor's line with `text` (one line, narrower than
  // the console) and leaves the cursor right after it, writing to standard error: carriage
  // return, the text and "clear to end of line" on POSIX; the console's own cursor and fill
  // calls on Windows. Empty `text` clears the line. Failures are ignored: the status line is
  // a courtesy, never a reason to stop a run.
  virtual void rewriteErrorLine(std::string_view text) { (void)text; }
};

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

// --- Requests to stop (interrupt.cpp, interrupt_posix.cpp, interrupt_windows.cpp) ------------
// The user or the system may ask the program to stop: Ctrl-C (SIGINT), SIGTERM and SIGHUP on
// Linux; Ctrl-C, Ctrl-Break and the console closing on Windows. A handler only notes the first
// request, which is all a signal handler may safely do; the program asks StopRequested where it
// can stop safely, and stops there. A second request, while the program is stopping, ends the
// process at once, as a kill would: on Linux by the signal's own default action, on Windows by
// TerminateProcess with kWindowsStopStatus.

// The exit status of a Windows program that stopped at a request. On Linux it is 128 + the
// signal's number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP), what the shell shows for a
// program that signal ends.
inline constexpr int kWindowsStopStatus = 130;

// Installs the handlers; once, from the main thread, before the work they may stop. A second
// request writes `atOnceLine` (one line, its line feed included, cut to 255 bytes) to standard
// error before the process ends. On Windows, the console closing ends the process a few
// seconds after the request whatever the program does: it stops in order only if it can
// within that time.
void CatchStopRequests(std::string_view atOnceLine);
// Whether a request to stop has come. Any thread.
bool StopRequested();
// The exit status the first request calls for; 0 when none came.
int StopRequestStatus();
// Notes a request to stop as a handler does, with the exit status it calls for; false when one
// was noted already (which keeps its status). Safe in a signal handler. How a test stops a run
// at the point it chooses.
bool NoteStopRequest(int exitStatus);
// Forgets the request noted, so that the next work is not stopped by it (tests).
void ForgetStopRequest();

// What a step raises at a safe point once a stop has been requested. Not a std::exception, so
// that no handler of errors takes it for one.
struct StopRequest {};
inline void StopIfRequested() {
  if (StopRequested()) throw StopRequest{};
}

}  // namespace tessaleaf
