// What the copies of a run's actions tell as they go, heard in one place.
#pragma once

#include <cstdint>
#include <string>

#include "actions/action.h"
#include "backup/backup_run.h"
#include "platform/platform.h"

namespace tessaleaf {

class Logger;
class RecordedActions;
class RunProgress;

// The copy sink of one list of actions, given to each of their copies: each file's hash goes
// into the run's record, each piece of bytes and the files of each folder copied to the run's
// progress, so that the counts move during a large file; what a copy could not bring along is
// one line. Streams the destination cannot hold are part of the file not backed up: a
// "   COPY ERROR : " line, counted in the shortfalls' `copyErrors` (the file's data is in place,
// so the action itself is done). A file written unencrypted lost nothing: a warning. Each file
// written whole is added to `copied`, when given. Everything given must outlive the sink.
// copiedBytes takes calls from any thread (the copy workers'); the rest the run's thread makes.
class RunCopySink : public ActionCopySink {
 public:
  RunCopySink(RecordedActions& recorded, RunProgress& progress, Logger& logger,
              Shortfalls& shortfalls, CopyAmount* copied = nullptr)
      : recorded_(recorded),
        progress_(progress),
        logger_(logger),
        shortfalls_(shortfalls),
        copied_(copied) {}
  void copiedBytes(std::uint64_t bytes) override;
  void copiedFile(const std::u16string& target, std::uint64_t size,
                  const ContentHash& hash) override;
  void copiedShort(const std::u16string& target, CopyShortfall shortfall,
                   const std::string& detail) override;
  void copiedFolderFiles(std::int64_t files, std::int64_t bytes) override;
  // Into the record with the version it was linked to; done at once for the progress.
  void linkedFile(const std::u16string& target, const RenamedFile& file) override;

 private:
  RecordedActions& recorded_;
  RunProgress& progress_;
  Logger& logger_;
  Shortfalls& shortfalls_;
  CopyAmount* copied_;
};

}  // namespace tessaleaf
