/*
 * Grants the call lock at once only when nobody holds or waits for it. Otherwise non-JS threads
 * queue tickets and go when first in line with no JS thread waiting, while a JS thread counts
 * itself and waits through its runner, still running its queued jobs. unlock wakes all waiters to
 * recheck.
 */
#include "call_mutex.h"

#include <algorithm>
#include <memory>

namespace zanto {

bool CallMutex::lockUntil(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!held_ && jsThreadsWaiting_ == 0 && waitingInOrder_.empty()) {
    held_ = true;
    return true;
  }
  const std::shared_ptr<JsThreadRunner> jsThread = JsThreadRunner::ofCurrentThread();
  if (jsThread == nullptr) {
    const unsigned long long ticket = nextTicket_++;
    waitingInOrder_.push_back(ticket);
    const bool myTurn = released_.wait_until(lock, deadline, [&] {
      return !held_ && jsThreadsWaiting_ == 0 && waitingInOrder_.front() == ticket;
    });
    // Erased whether or not the wait succeeded, because a ticket left behind would block every
    // later waiter at front().
    waitingInOrder_.erase(std::find(waitingInOrder_.begin(), waitingInOrder_.end(), ticket));
    if (myTurn) {
      held_ = true;
    } else {
      released_.notify_all();  // the next in line may be free to go now
    }
    return myTurn;
  }
  ++jsThreadsWaiting_;
  const bool free = jsThread->waitRunningJobs(lock, released_, [this] { return !held_; }, deadline);
  --jsThreadsWaiting_;
  if (free) {
    held_ = true;
  } else if (jsThreadsWaiting_ == 0) {
    released_.notify_all();  // engine threads held back for this one may go on
  }
  return free;
}

void CallMutex::unlock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

}  // namespace zanto
