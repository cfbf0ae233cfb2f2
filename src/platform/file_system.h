// The file system as the program reaches it: what an entry is, listing a folder, the
// identity and form of paths, making folders, copying, moving and removing entries, reading
// and writing whole files, hashing a file. One concern of the platform seam (platform.h).
//
// Contract of every method unless its comment says otherwise:
// - Paths are UTF-16 in the program's own form (see platform.h); a path is the caller's, read
//   during the call only.
// - Success returns; failure raises FileSystemError naming the operation given in quotes
//   ("copy_file", "rename", ...), the path or paths and the system's reason. What a call did
//   before it failed stays done (part of a folder removed), unless its comment says what is
//   undone (a copy never leaves part of a file under its target's name). "Not found",
//   "refused" and the like are a normal answer where the comment gives one (an optional, an
//   enum, a status), never raised.
// - A copy tells the sink its caller gives it what it writes (copy_sink.h), on the copying
//   thread, before it returns.
// - Objects returned by unique_ptr are the caller's; they hold what they opened until
//   destroyed.
// - Thread: the native implementation may be called from any thread, for different paths at
//   once (its few shared states are locked, its buffers are per thread). The program calls it
//   from the run's thread, except two kinds of threads of a run. A run's scans list folders and
//   read folder identities and resolved paths from threads of their own, several at once
//   (scan/scanner.h). The copy workers of a run (actions/copy_pool.h) call copySingleFile,
//   copyFiles, exists and createFolders at once, each for targets of its own, while the run's
//   thread makes folders and removes entries elsewhere in the same tree. Two
//   workers may make the same missing parent at once: createFolders takes a folder made
//   meanwhile by another as made (POSIX: EEXIST on a folder; Windows: ERROR_ALREADY_EXISTS on a
//   folder). A copy's temporary name is never one another copy holds (each is created
//   exclusively). A fake installed for a run with more than one copy worker takes those four
//   calls from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "paths/name_case.h"
#include "platform/content_hash.h"
#include "platform/copy_sink.h"
#include "platform/entry_info.h"
#include "platform/file_system_error.h"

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

// How a hard link went, where the link cannot be made and the caller copies instead. Any other
// failure is raised.
enum class LinkOutcome {
  Linked,
  // The volume makes no hard links: FAT, exFAT, many shares and FUSE volumes (EPERM, ENOSYS,
  // EOPNOTSUPP; ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED). No later link on it will work.
  NotSupported,
  // The two paths lie on different volumes (EXDEV; ERROR_NOT_SAME_DEVICE): a volume mounted
  // inside the store.
  OtherVolume,
  // The file has as many names as its file system allows (EMLINK; ERROR_TOO_MANY_LINKS, 1,023
  // on NTFS).
  TooManyLinks,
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

class FileSystem {
 public:
  virtual ~FileSystem() = default;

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
  // a Windows listing carries every detail at no cost, and Windows lists as listFolder does.
  virtual ListingResult listFolderBrief(const std::u16string& folder,
                                        const std::function<void(EntryInfo&&)>& onEntry) = 0;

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
  virtual void createFolderLike(const std::u16string& path, const std::u16string& model) = 0;
  // Makes the existing folder `folder` and everything below it, now and later, reachable
  // only by the account that runs the program, SYSTEM and the Administrators group (on
  // Windows a protected access list inherited by all below; a folder whose list is protected
  // already, by an earlier call or by the user, is left alone, as are volumes that keep no
  // access lists). Nothing when done or when there is nothing to do; the system's reason when
  // the account lacks the rights to change the list, which is no failure: the folder keeps
  // what it had. Does nothing on POSIX, where copies keep their sources' permission bits.
  virtual std::optional<std::string> keepPrivate(const std::u16string& folder) = 0;
  // "create_directories": the folder and every missing parent.
  virtual void createFolders(const std::u16string& path) = 0;
  // "exists": false for a missing path (also when a component is not a folder).
  virtual bool exists(const std::u16string& path) = 0;
  // "copy_file": copies the file `source` to `target`, with its last-write time (on POSIX also
  // its permission bits), replacing an existing target file; a new file is written as `write`
  // says. Only a regular file is copied: anything else (a FIFO, a device) raises.
  // Windows: every file is written under a temporary name beside its target, then moved onto
  // it, so that a file at its target's name is never a copy cut off half-way by a kill; the
  // file is left to syncFileSystemOf to flush.
  // POSIX: a file that replaces another is written under a temporary name and renamed onto it;
  // a new file as `write` says; nothing is flushed.
  // Temporary names are those IsTemporaryCopyName knows; one that is taken is never reused.
  // The source is looked at again once its bytes are copied, through a handle held on it
  // since its copy began (the one it is read by, where the program reads it): a file that
  // changed meanwhile is copied again, up to kCopyAttempts times in all, then fails with
  // kChangedWhileCopied, its copy removed, never left under the target's name (an existing
  // target keeps its old content). On Windows the source is opened as readers open it,
  // sharing it with writers and with deletion: a file another program holds open for writing
  // (a log, a database) is copied, and this check decides whether the copy is good.
  // `sink`, when given, is told what the copy writes (see copy_sink.h); without one the bytes
  // may be left to the kernel.
  virtual void copySingleFile(const std::u16string& source, const std::u16string& target,
                              CopyWrite write = CopyWrite::InPlaceWhenNew,
                              CopySink* sink = nullptr) = 0;
  // "copy_file" for each of `files` (listed as a scan saw them, in `sourceFolder`): copies it
  // to the same name in `targetFolder`, as copySingleFile does, and calls `onFailure` with its
  // index and the error for each one that fails; the others are still copied. The two folders
  // are reached once for all files where the platform can (POSIX); elsewhere each file is
  // copied with copySingleFile (CopyFilesOneByOne). `sink` hears every file's copy.
  virtual void copyFiles(const std::u16string& sourceFolder, const std::u16string& targetFolder,
                         std::span<const EntryInfo> files,
                         const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                         CopyWrite write = CopyWrite::InPlaceWhenNew, CopySink* sink = nullptr) = 0;
  // "rename": replaces an existing target file; may copy across volumes (MoveFileExW flags 3).
  virtual void rename(const std::u16string& from, const std::u16string& to) = 0;
  // "move": renames the file or folder `from` (a link is moved, never what it points to) to
  // `to`, whose parent folder must exist and which must not exist itself: never copies, never
  // replaces (an existing `to` raises). A folder moves whole, with everything below it, in one
  // step of the file system: a kill or a power cut leaves it at one place or the other. When
  // no rename can do it, changes nothing and says why (see MoveOutcome).
  virtual MoveOutcome moveEntry(const std::u16string& from, const std::u16string& to) = 0;
  // "create_hard_link": gives the file `existing` the second name `newPath`, whose parent folder
  // must exist and which must not exist itself: one file under two names, its data written
  // once (link(2) without following links; CreateHardLinkW). A change written into the file
  // under either name is seen under both, so nobody may write into it in place. When the link
  // cannot be made, changes nothing and says why (see LinkOutcome); a missing `existing` or
  // parent, an existing `newPath` and any other refusal raise.
  virtual LinkOutcome createHardLink(const std::u16string& existing,
                                     const std::u16string& newPath) = 0;
  // "remove_all": a file, or a folder with everything below it. A missing path is no error.
  // A link is removed, never what it points to.
  virtual void removeAll(const std::u16string& path) = 0;
  // "remove": one file. A missing file is no error.
  virtual void removeFile(const std::u16string& path) = 0;

  // --- Whole files -------------------------------------------------------------------------
  // The small files of the program: the exclusion rules, the store's identity, marks and
  // records, a restored file's copy check. Tests make and check files through them on every
  // operating system.

  // "write_file": creates or replaces the file at `path` holding exactly `bytes`.
  virtual void writeFile(const std::u16string& path, std::string_view bytes) = 0;
  // "read_file": the whole content of the file at `path`, as bytes.
  virtual std::string readFile(const std::u16string& path) = 0;
  // "read_file": reads the file at `path` from start to end (a link at `path` itself is
  // followed only when `followLink` says so) and gives its size and content hash; `onBytes` hears
  // each piece read, so a large file shows progress. Memory stays the same whatever the file's
  // size.
  struct HashedFile {
    std::uint64_t size = 0;
    ContentHash hash;
  };
  virtual HashedFile hashFile(const std::u16string& path,
                              const std::function<void(std::uint64_t)>& onBytes,
                              bool followLink = false) = 0;
  // "set_time": sets the last-write time of the entry at `path` (links followed), as listings
  // report it.
  virtual void setLastWriteTime(const std::u16string& path, FileTime time) = 0;
  // "create_file": creates the file at `path`, replacing one that is there, open for
  // appending; readable by others while open.
  virtual std::unique_ptr<AppendFile> createAppendFile(const std::u16string& path) = 0;
};

// copyFiles as copySingleFile of `fileSystem` for each file, one by one: what a platform that
// cannot reach the two folders once does, and what a fake does that watches each file's copy.
void CopyFilesOneByOne(FileSystem& fileSystem, const std::u16string& sourceFolder,
                       const std::u16string& targetFolder, std::span<const EntryInfo> files,
                       const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                       CopyWrite write, CopySink* sink);

}  // namespace tessaleaf
