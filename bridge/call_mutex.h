// CallMutex: the lock that serialises the thread-safe calls of one argument
// signature, process-wide. Header code that every library carries; each
// signature's instance is a weak, default-visibility static of the call form.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "js_thread_runner.h"

#pragma GCC visibility push(default)

namespace zanto {

// Other threads take the lock in the order they asked for it, so none waits
// behind later arrivals while its time runs out. A JS thread that waits for
// the lock goes ahead of them all, so it waits for the current holder only,
// and keeps running its own queued jobs meanwhile (the holder may be waiting
// for exactly those). Every wait ends by the caller's deadline.
class CallMutex {
 public:
  // Any thread. Takes the lock; false when `deadline` passed first.
  inline bool lockUntil(Clock::time_point deadline);
  // The holder only. Releases the lock. Never fails.
  inline void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int jsThreadsWaiting_ = 0;
  unsigned long long nextTicket_ = 0;
  std::deque<unsigned long long> waitingInOrder_;  // tickets of waiting non-JS threads
};

// Holds a CallMutex for a scope, if it was taken by the deadline.
class CallLock {
 public:
  CallLock(CallMutex& mutex, Clock::time_point deadline) : mutex_(mutex), held_(mutex.lockUntil(deadline)) {}
  ~CallLock() {
    if (held_) mutex_.unlock();
  }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
  explicit operator bool() const { return held_; }

 private:
  CallMutex& mutex_;
  const bool held_;
};

inline bool CallMutex::lockUntil(Clock::time_point deadline) {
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

inline void CallMutex::unlock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

}  // namespace zanto

#pragma GCC visibility pop
