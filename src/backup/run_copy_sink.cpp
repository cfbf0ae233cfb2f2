/*
 * Each callback passes one event of a copy on to the record, the progress or the log, and adds to
 * counters owned by the caller. Files arrive under their target path, which RecordedActions
 * resolves against its running action, so its starting must come before that action's copies.
 */
#include "backup/run_copy_sink.h"

#include "actions/action.h"
#include "backup/recorded_actions.h"
#include "backup/run_progress.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "scan/renamed_files.h"

namespace tessaleaf {
namespace {

// The copy error of a file copied without its named streams, under the lead restore reads.
std::string StreamsNotKeptError(const std::u16string& shown, const std::string& streams) {
  return FailureLine(kCopyErrorLead, shown,
                     "the destination cannot hold its alternate data streams (" + streams +
                         "): only its data was copied");
}

std::string DecryptedWarning(const std::u16string& shown) {
  return "Warning : " + ToConsoleText(shown) +
         " : copied unencrypted, the destination cannot encrypt it";
}

}  // namespace

void RunCopySink::copiedBytes(std::uint64_t bytes) {
  // Touch nothing but the progress here: the counters behind copied_ and shortfalls_ are changed
  // without a lock.
  progress_.bytesCopied(static_cast<std::int64_t>(bytes));
}

void RunCopySink::copiedFile(const std::u16string& target, std::uint64_t size,
                             const ContentHash& hash) {
  // The size goes only into the caller's total; the progress hears of bytes through copiedBytes,
  // and telling it here as well would count them twice.
  if (copied_ != nullptr) *copied_ += CopyAmount{1, static_cast<std::int64_t>(size)};
  recorded_.fileCopied(target, size, hash);
}

void RunCopySink::copiedFolderFiles(std::int64_t files, std::int64_t bytes) {
  progress_.folderFilesCopied(files, bytes);
}

void RunCopySink::linkedFile(const std::u16string& target, const RenamedFile& file) {
  recorded_.fileLinked(target, file.oldPath);
  progress_.fileLinked(static_cast<std::int64_t>(file.size));
}

void RunCopySink::copiedShort(const std::u16string& target, CopyShortfall shortfall,
                              const std::string& detail) {
  // A target outside the running action is shown in full, so the line still names the file.
  const std::u16string shown = recorded_.relativePathOf(target).value_or(target);
  switch (shortfall) {
    case CopyShortfall::StreamsNotKept:
      logger_.writeLine(StreamsNotKeptError(shown, detail));
      ++shortfalls_.copyErrors;
      break;
    case CopyShortfall::Decrypted:
      logger_.writeLine(DecryptedWarning(shown));
      break;
  }
}

}  // namespace tessaleaf
