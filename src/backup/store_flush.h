// Putting what a run wrote to its store on disk, where a destination may turn a flush down.
#pragma once

#include <string>
#include <utility>

namespace tessaleaf {

class Logger;
struct SyncResult;

// Flushes the store's file system. A destination that turns a flush down (a share, a
// file-system driver) is no reason to stop, which would stop every later run as well: the rest
// is flushed all the same, and the first refusal writes one warning line ("Warning : the
// destination refused a flush to disk (...)"). Main thread only.
class StoreFlush {
 public:
  // `root` is the store's folder.
  explicit StoreFlush(std::u16string root) : root_(std::move(root)) {}

  // Flushes the file system that holds the store; raises nothing for a refusal.
  void operator()(Logger& logger);

  // Takes a flush done elsewhere (a record's commit): says once that the destination refused a
  // flush, whoever asked for it.
  void note(const SyncResult& result, Logger& logger);

 private:
  std::u16string root_;
  bool warned_ = false;
};

}  // namespace tessaleaf
