// Writes a run's record (the format: record_format.h) ahead of the changes it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/record_format.h"
#include "time/timestamp.h"

namespace tessaleaf {

class AppendFile;

// What a run starts its record with.
struct RunRecordStart {
  Timestamp start;
  std::u16string source;     // as shown to the user
  std::u16string rulesFile;  // empty when none was given
  std::vector<std::u16string> rules;
};

// Puts on disk everything the run wrote to the store, and says what the store's file system
// said of it: the caller's decision of how the store is made durable, which `commit` needs
// before a "synced" line may vouch for what the actions wrote. May raise FileSystemError.
using StoreSync = std::function<SyncResult()>;

// Writes one run's record. The writer puts its own file on disk where its lines need it (what a
// "synced" line vouches for comes before it, on disk); the rest of the store is put on disk by
// `syncStore`. Main thread only.
class RunRecordWriter {
 public:
  // Creates the records folder when missing and the record of `start.start`, writes its first
  // lines and puts them on disk. Raises FileSystemError when it cannot: a run that cannot keep
  // its record must not change the store.
  RunRecordWriter(const std::u16string& root, const RunRecordStart& start, StoreSync syncStore);
  ~RunRecordWriter();
  RunRecordWriter(const RunRecordWriter&) = delete;
  RunRecordWriter& operator=(const RunRecordWriter&) = delete;

  // Lines kept until the next `commit`.
  void mirrorNamed(const std::string& name);
  void scanError(const std::u16string& relativePath, const std::string& reason);
  // Returns the action's number, counted from 1.
  std::int64_t plan(RecordedKind kind, const std::u16string& relativePath);
  void entryFailed(std::int64_t action, const std::u16string& relativePath,
                   const std::string& reason);
  void ended(std::int64_t action, RecordedEnd end);
  // A file of `action` was written whole with `size` bytes and `hash`.
  void fileHashed(std::int64_t action, const std::u16string& relativePath, std::uint64_t size,
                  const ContentHash& hash);
  // A file of `action` was made at `relativePath` as a second name of the version of
  // `savedPath` that this run saved into its history folder.
  void fileLinked(std::int64_t action, const std::u16string& relativePath,
                  const std::u16string& savedPath);

  // Writes the kept lines and puts the record on disk, then everything else the run wrote
  // (`syncStore`, once); then writes a "synced" line and the kept plans, and puts them on disk
  // too. Gives what `syncStore` says of a flush the destination refused. Raises
  // FileSystemError.
  SyncResult commit();
  // Writes the "totals" line and the "finish" line, and commits.
  void finish(RecordedStatus status, const Timestamp& end, const RecordedTotals& totals);

  // How many lines wait for `commit`.
  std::size_t waiting() const { return waitingLines_; }

 private:
  void keep(std::string line);

  StoreSync syncStore_;
  std::unique_ptr<AppendFile> file_;
  std::string waiting_;  // ends, failures and notes, before the next "synced" line
  std::string plans_;    // after it
  std::size_t waitingLines_ = 0;
  std::int64_t planned_ = 0;
};

}  // namespace tessaleaf
