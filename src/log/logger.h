// The one channel through which a run reports: every line goes, identically and in order,
// to standard output and to the run's temporary log file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "log/console_writer.h"
#include "log/log_entry.h"
#include "log/log_file.h"
#include "log/log_worker.h"
#include "log/output_overlay.h"
#include "log/threadsafe_queue.h"
#include "platform/platform.h"

namespace tessaleaf {

inline constexpr char kOutOfSequenceNotice[] = "Logging error : out of sequence entry.";

// Producers hand text to the `Logger`, which numbers it and queues it; the log worker thread
// writes it to the file first, then hands it to the console writer, whose own thread writes
// standard output (see ConsoleWriter): a console that stops taking text holds back neither the
// run nor its log file. Each line is out as soon as it is written; the file is flushed to disk
// in batches (see LogFile). A producer never waits for console or disk output.
//
// Threads: construct, destroy, `waitUntilWritten`, `waitUntilShown` and `copyLogTo` on the
// main thread; `write`, `writeLine` and `writeStream` from any thread (entries of one thread
// keep their order). Locks: the output mutex may be held while the entry queue's mutex, then
// the inbox's mutex, is taken (the out-of-sequence notice); producers hold one lock at a time.
//
// The platform in use when the `Logger` is built serves it until it is destroyed.
class Logger {
 public:
  // Creates the temporary log file and starts the worker. Raises what TemporaryLogFolder
  // raises (the folder cannot be created or is refused); then no thread is left behind.
  Logger();
  // Writes every entry queued so far, ends the worker, waits until standard output has taken
  // everything (or failed), then closes and removes the temporary log file.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Queues `text` as one entry, adding nothing (a progress label can be completed later on
  // the same line).
  void write(std::string text);
  // Queues `text` followed by one line feed.
  void writeLine(std::string text);
  // Queues the stream's whole contents as one entry, then empties the stream and clears its
  // state, ready for the next message.
  void writeStream(std::ostringstream& stream);
  void writeStream(std::stringstream& stream);

  // Blocks until every entry submitted before the call is in the file. Never waits for the
  // console.
  void waitUntilWritten();
  // Blocks until every entry submitted before the call is in the file and was handed to
  // standard output. Waits for the console (tests, and the end of the program).
  void waitUntilShown();

  // waitUntilWritten, then copies the temporary log file to `target`, replacing a file there.
  // Raises FileSystemError "copy_file" with the temporary file's path and `target` when the
  // copy fails. Entries written afterwards do not reach the copy.
  void copyLogTo(const std::u16string& target);

  const std::u16string& logFilePath() const { return logFile_->filePath(); }

  // Leaves the temporary log file in place when the `Logger` is destroyed (with every entry
  // in it), for a later run to archive.
  void keepLogFile() { logFile_->keep(); }

  // From the next entry on, standard output is written through `overlay` (a status line on
  // the console), or straight again when `overlay` is null. The log file is not affected.
  // `overlay` must stay alive until it is replaced. Waits while standard output is being
  // written.
  void setOutputOverlay(OutputOverlay* overlay);

 private:
  friend class LoggerTestPeer;

  // The worker's consumer: writes one entry to the file, then hands it to the console writer.
  void writeEntry(const LogEntry& entry);

  Platform& platform_;
  std::mutex outputMutex_;  // file output, `written_` updates, the written wait
  std::condition_variable writtenCondition_;
  ThreadsafeQueue<LogEntry> entryQueue_;
  std::unique_ptr<LogFile> logFile_;
  std::unique_ptr<ConsoleWriter> console_;
  std::unique_ptr<LogWorker> worker_;
  std::atomic<std::uint64_t> submitted_{0};  // the last sequence number given out
  std::atomic<std::uint64_t> written_{0};    // the highest sequence number written
};

}  // namespace tessaleaf
