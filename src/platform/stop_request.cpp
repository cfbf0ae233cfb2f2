// The request to stop as both systems note it: one atomic, which a signal handler may write.
#include "platform/stop_request.h"

#include <atomic>

namespace tessaleaf {
namespace {

// The exit status the first request calls for; 0 until one came.
std::atomic<int> g_requestStatus{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler writes it");

}  // namespace

bool StopRequested() { return g_requestStatus.load(std::memory_order_relaxed) != 0; }

int StopRequestStatus() { return g_requestStatus.load(std::memory_order_relaxed); }

bool NoteStopRequest(int exitStatus) {
  int none = 0;
  return g_requestStatus.compare_exchange_strong(none, exitStatus);
}

void ForgetStopRequest() { g_requestStatus.store(0); }

}  // namespace tessaleaf
