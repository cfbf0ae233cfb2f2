/*
 * Flushes the store's file system and warns of a refusal once: flushes made here and results
 * handed in from elsewhere both go through note, so they share one warned_ flag.
 */
#include "backup/store_flush.h"

#include "log/logger.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

std::string FlushRefusedWarning(const std::string& refusal) {
  return "Warning : the destination refused a flush to disk (" + refusal +
         "): what a run wrote is on disk only once the destination writes it out by itself";
}

}  // namespace

void StoreFlush::operator()(Logger& logger) {
  note(CurrentPlatform().syncFileSystemOf(root_), logger);
}

void StoreFlush::note(const SyncResult& result, Logger& logger) {
  if (!result.refusal || warned_) return;
  warned_ = true;
  logger.writeLine(FlushRefusedWarning(*result.refusal));
}

}  // namespace tessaleaf
