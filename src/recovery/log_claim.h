// Which store a run's temporary log belongs to, recorded beside it, so that the next run on that
// store can archive the log of a run that was killed or cut off before it could.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaleaf {

// A small file beside a temporary log (log_<id>.txt gets log_<id>.store) naming the store the
// run works on (its identity, and its path) and the run's name in it. It exists only while the
// run holds the store's lock: built after the lock is taken, destroyed before it is released,
// unless kept for a log the run could not archive. So a claim found by a run that holds the
// lock itself was left by a run that is no longer working on the store.
class LogClaim {
 public:
  // Writes the claim for the log at `logPath`. `storePath` is the store's resolved path,
  // `storeId` its identity when it has one (see StoreIdentity); `runName` the run's start in
  // text form. A claim that cannot be written (no temporary
  // folder, a store path that is not valid UTF-16, a failed write) is left out: the run goes
  // on, its log just cannot be archived by a later run if this one is cut off.
  LogClaim(const std::u16string& logPath, const std::u16string& storePath,
           const std::optional<std::string>& storeId, const std::string& runName);
  // Removes the claim file, unless `keep` was called. Never raises.
  ~LogClaim();
  // Leaves the claim for the next run on the store (with the log, see Logger::keepLogFile):
  // the log could not be archived.
  void keep() { kept_ = true; }
  LogClaim(const LogClaim&) = delete;
  LogClaim& operator=(const LogClaim&) = delete;

 private:
  std::u16string claimPath_;  // empty when no claim was written
  bool kept_ = false;
};

// A temporary log left behind with a claim on one store.
struct ClaimedLog {
  std::u16string logPath;    // may no longer exist
  std::u16string claimPath;
  std::string runName;       // as the claim gives it; not checked here
};

// The path of the claim file for the log at `logPath`; empty when the log has no folder of its
// own (it lies in the current directory) or its name does not end in ".txt".
std::u16string ClaimPathOf(const std::u16string& logPath);

// The claims in the temporary log folder on this store: those that name its identity
// `storeId`, and those that name none (written by older builds, or without an identity) but
// its path `storePath`, exactly. A claim naming another identity is another store's, whatever
// its path. Claims that cannot be read or do not have the expected form are skipped. Never
// raises.
std::vector<ClaimedLog> ClaimsOnStore(const std::u16string& storePath,
                                      const std::optional<std::string>& storeId);

}  // namespace tessaleaf
