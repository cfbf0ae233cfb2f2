// The file-system operations a run performs in the store: what they are, in which order they
// run, how they are listed and how they are carried out.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "log/log_vocabulary.h"
#include "platform/platform.h"

namespace tessaleaf {

class Logger;
class SavedVersionLinks;
struct Difference;
struct RenamedFile;
struct DirectorySnapshot;

enum class ActionKind : std::int32_t {
  Delete = 0,   // remove `target` with everything below it
  Add = 1,      // copy `source` to `target`
  Replace = 2,  // copy `source` over `target`
  Skip = 3,     // nothing to do (a history action for an entry that is new in the source)
};

// How carrying out one action went. No failure of one entry is raised: each is one line
// naming the entry, and the run goes on.
enum class ExecutionOutcome {
  Done,          // carried out, or nothing to do
  CopyFailed,    // something was not copied; a "   COPY ERROR : " line names each entry
  RemoveFailed,  // something was not removed; its "   DELETE ERROR : " line names the entry
  HeldBack,      // not carried out: the previous version it would change could not be saved
};

// Told what the copies of an action write: everything the platform's copies tell (each piece
// of bytes, each file's hash, what a copy could not bring along: see platform/copy_sink.h), and,
// as a folder copy goes, the files of one folder once each was copied or failed. Given as a
// pointer: null when nobody listens, and the copies then hash nothing. Under a pool of copy
// workers (actions/copy_pool.h) copiedBytes is called from the workers as the bytes are
// written; everything else on the run's thread, in the actions' order.
class ActionCopySink : public CopySink {
 public:
  // The files of one folder of a folder copy are done with, copied or failed: how many and
  // their sizes as the scan saw them (a status line counts them).
  virtual void copiedFolderFiles(std::int64_t files, std::int64_t bytes) {
    (void)files;
    (void)bytes;
  }
  // A file of the action was made at `target` as a second name of the saved version `file`
  // names, instead of being copied: nothing was read or written for it.
  virtual void linkedFile(const std::u16string& target, const RenamedFile& file) {
    (void)target;
    (void)file;
  }
};

// Told of each entry an action failed on, besides its line: the entry's exact path below the
// compared roots and the operating system's reason (the run's record keeps both). Empty when
// nobody listens.
using FailureSink =
    std::function<void(const std::u16string& relativePath, const std::string& reason)>;

// The lines that report a failed entry: the lead (log/log_vocabulary.h), the entry's path below
// the compared roots as the listing shows it, " : " and the operating system's reason.
using log_vocabulary::kCopyErrorLead;
using log_vocabulary::kDeleteErrorLead;
std::string FailureLine(const char* lead, const std::u16string& relativePath,
                        const std::string& reason);

// The two folders the actions of one list join their relative paths to. Held once for the
// list (a run can hold hundreds of thousands of actions) and outliving every action of it.
struct ActionRoots {
  std::u16string source;  // copies read below it
  std::u16string target;  // entries are written or removed below it
};

// One operation in the store. A plain value: made once from a difference, never changed
// afterwards (sorting moves actions as wholes).
//
// Each difference gives one action, which brings the mirror in line with the source. When the
// mirror holds data for the entry that the action replaces or removes (`savesVersion`), that
// data is first saved into the run's history folder by the action `SavedVersionOf` gives.
struct Action {
  std::u16string relativePath;         // below the compared roots, with a backslash before every
                                       // component: \docs\a.txt
  const ActionRoots* roots = nullptr;  // never null once made
  ActionKind kind = ActionKind::Skip;
  // The mirror's present data for the entry is saved into history before the action runs.
  bool savesVersion = false;
  // How a copy writes the files new at their targets. A saved version is never seen half
  // written: nothing would copy it again.
  CopyWrite write = CopyWrite::InPlaceWhenNew;
  // For a folder: the scan that saw it and the folder's id there. An `Add` copies the folder
  // entry by entry as that scan saw it, so that what the scan left out is never copied; for a
  // `Delete` whose version is saved, it is the mirror's scan, which a save that cannot move
  // the folder copies it from. Null for a file; the snapshot outlives the action.
  const DirectorySnapshot* tree = nullptr;
  std::int64_t folder = 0;

  // The full path a copy reads from: the roots' source joined with `relativePath`; empty for
  // `Delete`.
  std::u16string source() const;
  // The full path written or removed: the roots' target joined with `relativePath`.
  std::u16string target() const;

  // Appends the listing line: the kind's word ("DELETE", "ADD", "REPLACE"; nothing for
  // `Skip`), a space, `relativePath` as console text ("?" for what Windows-1252 lacks) and a
  // line feed; then flushes the stream.
  void print(std::ostream& stream) const;

  // Carries the action out on the current platform's file system. `Delete` removes `target`
  // with everything below it (a missing target is no error); when that fails, writes one
  // "   DELETE ERROR : " line naming the entry that stayed and returns `RemoveFailed`. `Add`
  // and `Replace` run `copyToTarget`; `Skip` does nothing. Raises nothing for a failed
  // entry. Main thread only. Every copy tells `sink`, when given, what it writes (a folder copy
  // its files folder by folder too). Each failed entry is also told to `onFailure`. An `Add`
  // given `links` makes each file they hold a saved version of a link to it instead of a copy
  // (`sink` told of each).
  ExecutionOutcome execute(Logger& logger, ActionCopySink* sink = nullptr,
                           const FailureSink& onFailure = nullptr,
                           SavedVersionLinks* links = nullptr) const;

  // Creates the folder that is to hold `target` with its missing parents when it does not
  // exist, then copies `source` to `target`: a file with its last-write time, replacing an
  // existing file; a folder (`tree` set) entry by entry as its scan saw it. Each entry that
  // fails writes one "   COPY ERROR : " line naming it and the reason, the rest is still
  // copied (a folder that cannot be created is left out with everything below it), and the
  // result is `CopyFailed`. Every copy tells `sink`, when given, what it writes; a folder copy
  // tells it of its files folder by folder, a single file is not counted so (its action's end
  // counts it). With `links`, a file they hold a saved version of is linked to it instead. A
  // folder copy raises StopRequest between two files once a stop is requested (see
  // CopyScannedFolder).
  ExecutionOutcome copyToTarget(Logger& logger, ActionCopySink* sink = nullptr,
                                const FailureSink& onFailure = nullptr,
                                SavedVersionLinks* links = nullptr) const;
};

// The action that brings the mirror (`destination`, the scan of the mirror folder) in line
// with `source` for one difference, its paths below `roots` (the source's and the mirror's
// folders): `Add` for an entry only in the source, `Delete` for an entry only in the mirror,
// `Replace` for a changed file; `Skip` for any other kind. A `Replace` writes its file whole or
// not at all (its old version has been moved away first). `savesVersion` is `SavesVersion`.
Action MakeMirrorAction(const Difference& difference, const DirectorySnapshot& source,
                        const DirectorySnapshot& destination, const ActionRoots& roots);

// Whether the mirror holds data to save for `difference` before its action runs: for an entry
// only in the mirror or changed; not for anything else, nor for a `Changed` difference without
// change bits (a file copied again after an unfinished run).
bool SavesVersion(const Difference& difference);

// The action that saves the mirror's present data for `mirrorAction` before it runs: `Add`
// from the mirror to the history folder (`history`: the mirror's folder and the run's history
// folder) at the entry's relative path, written whole or not at all; `Skip` when the action
// saves nothing. A saved folder is copied, where it cannot be moved, as the mirror's scan saw
// it.
Action SavedVersionOf(const Action& mirrorAction, const ActionRoots& history);

// Orders mirror actions for execution: every `Delete`, then every `Replace`, then every
// `Add` (then `Skip`). Actions of one kind keep their order.
void SortForExecution(std::vector<Action>& actions);

}  // namespace tessaleaf
