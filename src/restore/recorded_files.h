// The files of a run's state as the run records know them: where each one lies in the store
// and what it held when its run wrote it. Verify reads every such file against its hash; a
// restore checks each file it copies against it, and misses none of them.
//
// The mirror as of a run is what the records say the runs up to it wrote there (the last
// "hash" line of each file, removed again by a later action on it or on a folder above it); a
// file that a later run replaced or removed lies in the history folder that run saved into. A
// saved version that was copied has a "hash" line of its own, used when no run's mirror write
// vouches for it. A run without a record (an older build) may have changed anything, so what
// lies in the mirror from before it is vouched for by nothing; so does a run whose record is
// damaged. The runs whose records retention removed are known from the hashes carried forward
// for them (see store/carried_hashes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_hash.h"
#include "restore/store_runs.h"
#include "store/carried_hashes.h"
#include "store/record_reader.h"

namespace tessaleaf {

// What a record says a file held, and which run wrote it so.
struct FileVouch {
  ContentHash hash;
  std::uint64_t size = 0;
  std::optional<std::size_t> writer;  // the run that wrote it into the mirror, when known
  std::string carriedWriter;  // that run's name, when only the hashes carried forward know it
};

// A file of the state and where it lies.
struct RecordedFile {
  std::optional<FileVouch> vouch;
  std::optional<std::size_t> savedBy;  // the run that saved it into history; nothing: mirror
  bool placeUnknown = false;           // a run without a record came after the state
  // History folders that a save cut off may have moved it into, oldest first.
  std::vector<std::size_t> maybeSavedBy;

  // Whether a record vouches for the file where it lies.
  bool vouched() const { return vouch && !placeUnknown; }
};

// Whether the relative path `path` is `entry` (components) or lies below it.
bool PathIsAtOrBelow(const std::u16string& path, const std::vector<std::u16string>& entry);

class RecordedFiles {
 public:
  // Reads the records of `store` and works out the files of the state as of run `index`
  // (which CanRestoreAsOf allows) at or below `entry` (components; empty for everything).
  RecordedFiles(const StoreRuns& store, std::size_t index,
                const std::vector<std::u16string>& entry);

  // By relative path (starting with a backslash, components as the records name them).
  using Files = std::map<std::u16string_view, RecordedFile, std::less<>>;
  const Files& files() const { return files_; }
  const RecordedFile* find(std::u16string_view path) const;
  // Calls `visit(path, file)` for the file at `path` and every file below it.
  void forAtOrBelow(
      const std::u16string& path,
      const std::function<void(std::u16string_view, const RecordedFile&)>& visit) const;

  // Where a file lies, relative to the store's root ("latest_T\..." or "history\T\...").
  std::u16string placeOf(std::u16string_view path, const RecordedFile& file) const;
  // The same as a full path, spelled as the store's folders are listed.
  std::u16string fullPathOf(std::u16string_view path, const RecordedFile& file) const;
  // Why the hashes carried forward for runs whose records retention removed are not used
  // (their files are then vouched for by nothing), when they are not.
  struct CarriedProblem {
    bool damaged = false;  // read, and not as written; otherwise unreadable
    std::string reason;
  };
  const std::optional<CarriedProblem>& carriedProblem() const { return carriedProblem_; }
  // The line that says so: "   DAMAGED : .tessaleaf\runs\carried.hashes : ..." or
  // "   UNREADABLE : ..."; nothing when they are used or there are none.
  std::optional<std::string> carriedProblemLine() const;

  // Whether `full` (a path in the store) is where the file at `path` lies.
  bool liesAt(const std::u16string& full, std::u16string_view path, const RecordedFile& file) const;
  // Who wrote the file, for a line: "run T", or "its save" for a copied saved version.
  std::string writerOf(const RecordedFile& file) const;
  // The runs whose state holds the file where it lies (all of them are touched when it is
  // damaged there).
  std::set<std::size_t> runsHolding(const RecordedFile& file) const;

 private:
  bool changesStore(std::size_t run) const;
  bool changesUnknown(std::size_t run) const;
  const RunRecord* trustedRecord(std::size_t run) const;
  void buildExpected();
  bool linksUpToState() const;
  std::optional<std::size_t> savedInto(std::size_t run) const;
  const std::u16string& topOf(const RecordedFile& file) const;
  void seedCarriedHashes();
  std::optional<std::size_t> runNamed(const std::string& name) const;
  void placeLaterChanges();
  void placeCutOffSaves();

  const StoreRuns& store_;
  std::size_t index_;
  std::u16string entryPath_;  // "\\a\\b" for the entry's components; empty for everything
  std::u16string mirrorPath_;
  std::vector<std::u16string> historyPaths_;  // by run
  CarriedHashes carried_;
  // Keys are views of the paths the store's records hold (which outlive this object) or of
  // `carried_`'s: a store of a million files is not copied again.
  Files files_;
  std::size_t replayFrom_ = 0;  // the first run whose record is replayed
  std::optional<CarriedProblem> carriedProblem_;
};

}  // namespace tessaleaf
