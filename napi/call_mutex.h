// CallMutex: the lock that serialises the thread-safe calls of one argument
// signature, process-wide.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "js_thread_runner.h"

namespace zanto {

// Other threads take the lock in the order they asked for it, so none waits
// behind later arrivals while its time runs out. A JS thread that waits for
// the lock goes ahead of them all, so it waits for the current holder only,
// and keeps running its own queued jobs meanwhile (the holder may be waiting
// for exactly those). Every wait ends by the caller's deadline.
class CallMutex {
 public:
  // Any thread. Takes the lock; false when `deadline` passed first.
  bool lockUntil(Clock::time_point deadline);
  // The holder only. Releases the lock.
  void unlock();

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

// A T constructed in place and never destroyed: for statics that threads
// still in a call may use while the process exits (destroying a condition
// variable with waiters would block exit).
template <typename T>
class NeverDestroyed {
 public:
  NeverDestroyed() { new (storage_) T(); }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zanto
