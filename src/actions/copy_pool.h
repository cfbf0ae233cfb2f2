// A bounded pool of copy workers whose results are told in the order the copies were handed in.
//
// A run copies one file after another on its own thread unless told otherwise; where each call
// waits on the destination (a share, a disk's queue), that pays every wait in a row. The pool
// makes the copies on a few worker threads at once, and keeps what the user and the store see
// in the order of today's single thread: each copy is a job (run on a worker) and a delivery
// (run on the caller's thread once every job and delivery handed in before it is delivered).
// Everything a copy tells (its lines, its record lines, the counts of its folder) is told by
// its delivery; a copy that finishes early waits for its turn.
//
//   CopyPool pool(settings.copyThreads);
//   for (each file) {
//     auto report = std::make_shared<CopyReport>(pool, sink, onFailed);
//     pool.submit([=] { copy(file, *report); }, [=] { report->replay(); });
//   }
//   pool.drain();
//
// With one worker the pool starts no thread: each job runs when handed in, on the caller's
// thread, and is delivered at once, which is the program's behaviour without a pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "actions/action.h"
#include "platform/file_system_error.h"

namespace tessaleaf {

class CopyPool {
 public:
  // What runs on a worker: a copy that tells a CopyReport of its own, never the run's state.
  using Job = std::function<void()>;
  // What runs on the caller's thread, in order: tells the run what the job did.
  using Delivery = std::function<void()>;

  // Jobs and deliveries waiting their turn, per worker, before handing in waits: bounds the
  // memory a long list of copies holds while one large file is copied.
  static constexpr std::size_t kWaitingPerWorker = 16;

  // `workers` threads (at least 1); with 1, none is started (see above).
  explicit CopyPool(std::int32_t workers);
  // Waits for the jobs under way, starts no other and delivers nothing: a pool left by an
  // error (raised by a delivery) stops copying.
  ~CopyPool();
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;

  // Whether jobs run on the caller's thread when handed in (one worker).
  bool runsInline() const { return threads_.empty(); }

  // Hands in `job` and its `deliver`. A job must raise nothing it can catch; what it raises
  // is raised on the caller's thread in its turn, in place of its delivery. Delivers, before it
  // returns, whatever is ready in turn; waits while the pool holds its bound. Raises what a
  // delivery raises (the pool then delivers nothing more). Once a stop is requested
  // (platform/stop_request.h), the workers begin no other job: the first job not begun raises
  // StopRequest in its turn, in place of its delivery, and again at every later call (a drain
  // after a stop delivers everything done and then raises it). An inline pool runs every job.
  void submit(Job job, Delivery deliver);
  // A delivery without a job (a line of the caller's own, the end of an action): at once when
  // nothing is waiting, else in its turn.
  void then(Delivery deliver);
  // Returns once every job handed in is done and delivered. Raises what a delivery raises.
  void drain();

 private:
  struct Slot {
    Job job;
    Delivery deliver;
    bool done = false;     // under mutex_
    bool skipped = false;  // not run: a stop was requested before a worker began it
    std::exception_ptr failure;
  };

  void work();
  // Delivers the slots at the front that are done; with `wait`, waits for the front one first.
  void deliverReady(bool wait);
  void hold(Slot slot);

  std::mutex mutex_;
  std::condition_variable jobReady_;  // a job waits, or the pool stops
  std::condition_variable jobDone_;   // a job is done
  std::deque<Slot> order_;            // undelivered slots, in the order handed in
  std::deque<Slot*> jobs_;            // jobs no worker started yet (pointers into order_)
  std::size_t bound_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// What one job's copies tell, kept until its delivery tells it again: the files written whole,
// what they could not bring along, the files of a folder done with and the files that failed,
// in the order they happened. Bytes are passed on at once, from the worker, so that the counts
// move during a large file: the sink's copiedBytes must take calls from any thread (as
// RunProgress::bytesCopied does). On an inline pool everything is passed on at once.
class CopyReport : public ActionCopySink {
 public:
  // What a failed file is told to, on the caller's thread: its index in the job's list (0 for
  // a job of one file) and the error.
  using OnFailed = std::function<void(std::size_t index, const FileSystemError& error)>;

  // `sink` (may be null) and `onFailed` hear what the copies tell; the sink must outlive the
  // delivery. On an inline pool (`pool.runsInline()`) they hear it at once.
  CopyReport(const CopyPool& pool, ActionCopySink* sink, OnFailed onFailed)
      : sink_(sink), passOn_(pool.runsInline()), onFailed_(std::move(onFailed)) {}

  void copiedBytes(std::uint64_t bytes) override;
  void copiedFile(const std::u16string& target, std::uint64_t size,
                  const ContentHash& hash) override;
  void copiedShort(const std::u16string& target, CopyShortfall shortfall,
                   const std::string& detail) override;
  void copiedFolderFiles(std::int64_t files, std::int64_t bytes) override;
  // The file at `index` of the job's list failed with `error`.
  void failed(std::size_t index, const FileSystemError& error);

  // Tells the sink and `onFailed` what was kept, in the order it happened, then forgets it;
  // on the caller's thread (the job's delivery).
  void replay();

 private:
  struct File {
    std::u16string target;
    std::uint64_t size;
    ContentHash hash;
  };
  struct Short {
    std::u16string target;
    CopyShortfall shortfall;
    std::string detail;
  };
  struct FolderFiles {
    std::int64_t files;
    std::int64_t bytes;
  };
  struct Failure {
    std::size_t index;
    FileSystemError error;
  };
  using Event = std::variant<File, Short, FolderFiles, Failure>;

  ActionCopySink* sink_;
  bool passOn_;
  OnFailed onFailed_;
  std::vector<Event> events_;
};

}  // namespace tessaleaf

namespace tessaleaf {

class Logger;
class SavedVersionLinks;

// What a copy of the pool's jobs is at most, so that the workers share a folder of many small
// files (every file has a job of at most this many files) and a large file is a job alone.
inline constexpr std::size_t kFilesPerCopyJob = 16;
inline constexpr std::uint64_t kBytesPerCopyJob = 8 * 1024 * 1024;

// Carries out `action` (an `Add` or a `Replace`) as Action::copyToTarget does, its copies made
// on `pool`'s workers, and tells `done` how it went. Its lines, `sink` (but for its bytes) and
// `onFailure` hear everything on the caller's thread in the pool's order, as copyToTarget tells
// it; `done` is told last, in the action's turn. On an inline pool, copyToTarget itself at once.
// `action`, `logger` and `sink` must outlive the action's delivery (a drain of the pool). An
// `Add` given `links` links each file they hold a saved version of instead of copying it, as
// copyToTarget does; the links are made on the caller's thread and told in their turn.
void CopyToTargetOn(CopyPool& pool, const Action& action, Logger& logger, ActionCopySink* sink,
                    const FailureSink& onFailure, std::function<void(ExecutionOutcome)> done,
                    SavedVersionLinks* links = nullptr);

}  // namespace tessaleaf
