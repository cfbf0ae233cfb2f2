// The logs of earlier runs on a store that were killed or cut off before they could archive
// their own.
#pragma once

#include <optional>
#include <string>

#include "store/clock_check.h"

namespace tessaleaf {

class BackupStore;
class Logger;

// Archives into the store's logs folder, under each run's own name (log_T.txt), the temporary
// logs that earlier runs left with a claim on this store (see LogClaim), then removes each log
// and its claim. Call only while holding the store's lock, after `open`: a run that left a claim
// has then ended, and its start T, if it touched the store, names its record, the mirror or a
// history folder (open has just made history\P of the newest mirror). A claim naming a run that
// left no such trace belongs to another store that once had the same path and is left alone, as
// is every other run's log; an archived log already there is never replaced. Writes one line per
// log archived: "Log of an interrupted run archived : " and its name. `storePath` is the resolved
// path and `storeId` the identity (StoreIdentity) the claims are matched on (ClaimsOnStore).
// Raises FileSystemError when a copy or removal fails; the claims not yet handled stay.
// The log of a run that `repaired` renamed (see RepairRunNames) is archived under its new name.
void ArchiveInterruptedRunLogs(const BackupStore& store, const std::u16string& storePath,
                               const std::optional<std::string>& storeId,
                               const std::optional<RunRename>& repaired, Logger& logger);

}  // namespace tessaleaf
