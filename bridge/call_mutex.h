// CallMutex: the lock that serialises the thread-safe calls of one argument
// signature, process-wide. Header code that every library carries; each
// signature's instance is a weak, default-visibility static of the call form.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "js_thread_runner.h"

#pragma GCC visibility push(default)

namespace zanto {

// Calls take the lock in the order they asked for it, so none waits behind
// later arrivals while its time runs out; each unlock wakes the next one
// only. A call whose time ran out while it waited keeps its place as a
// handed-off call: when its turn comes it holds the lock until the JS
// thread has carried it on. A JS thread that waits for the lock goes ahead
// of them all, so it waits for the current holder only, and keeps running
// its own queued jobs meanwhile (the holder may be waiting for exactly
// those). Every wait ends by the caller's deadline.
class CallMutex {
 public:
  // Starts a handed-off call whose turn came, with the lock held for it.
  // True: the call owns the lock and unlocks it when done. False: the call
  // was released instead, and the lock goes on to the next in line.
  using HandedOffStart = std::function<bool()>;

  // Any thread. Takes the lock: true. False when `deadline` passed first;
  // `handOff` was then asked (under the lock's own mutex, so it must not
  // log or wait) for the start of the call's remainder, to keep its place
  // in line, or for nothing, to give the place up.
  template <typename HandOff>
  [[nodiscard]] bool lockUntil(Clock::time_point deadline, HandOff handOff);
  // The holder only. Releases the lock, passing it to the next in line.
  // Never fails.
  inline void unlock();
  // Any thread. Queues a handed-off call at the end of the line; when the
  // lock is free it starts at once, on the calling thread. Never fails.
  inline void lockHandedOff(HandedOffStart start);

 private:
  // A thread waiting in line; the lock is given to it by setting `granted`.
  struct Waiter {
    std::condition_variable turn;
    bool granted = false;
  };
  // One place in line: a waiting thread or a handed-off call.
  struct Place {
    Waiter* waiter = nullptr;
    HandedOffStart start;
  };
  // Gives the free lock to the next in line. mutex_ held through `lock`.
  inline void passOn(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable jsThreadTurn_;  // JS threads waiting for the lock
  bool held_ = false;
  int jsThreadsWaiting_ = 0;
  std::deque<Place> line_;  // in arrival order
};

// Holds a CallMutex for a scope, if it was taken by the deadline, unless
// the holding is handed on.
class CallLock {
 public:
  template <typename HandOff>
  CallLock(CallMutex& mutex, Clock::time_point deadline, HandOff handOff)
      : mutex_(mutex), held_(mutex.lockUntil(deadline, handOff)) {}
  ~CallLock() {
    if (held_) mutex_.unlock();
  }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
  explicit operator bool() const { return held_; }
  // The lock is now held by a handed-off call, which unlocks it.
  void handOn() { held_ = false; }

 private:
  CallMutex& mutex_;
  bool held_;
};

template <typename HandOff>
bool CallMutex::lockUntil(Clock::time_point deadline, HandOff handOff) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!held_ && jsThreadsWaiting_ == 0 && line_.empty()) {
    held_ = true;
    return true;
  }
  const std::shared_ptr<JsThreadRunner> jsThread = JsThreadRunner::ofCurrentThread();
  if (jsThread == nullptr) {
    Waiter waiter;
    line_.push_back(Place{&waiter, nullptr});
    if (waiter.turn.wait_until(lock, deadline, [&] { return waiter.granted; })) return true;  // held_ set for us
    auto place = std::find_if(line_.begin(), line_.end(), [&](const Place& p) { return p.waiter == &waiter; });
    HandedOffStart start = handOff();
    if (start) {
      *place = Place{nullptr, std::move(start)};
    } else {
      line_.erase(place);
    }
    return false;
  }
  ++jsThreadsWaiting_;
  const bool free = jsThread->waitRunningJobs(lock, jsThreadTurn_, [this] { return !held_; }, deadline);
  --jsThreadsWaiting_;
  if (free) {
    held_ = true;
    return true;
  }
  // Its place was ahead of every thread in line. The lock is held, so the
  // holder's unlock passes it on.
  if (HandedOffStart start = handOff()) line_.push_front(Place{nullptr, std::move(start)});
  return false;
}

inline void CallMutex::unlock() {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = false;
  passOn(lock);
}

inline void CallMutex::lockHandedOff(HandedOffStart start) {
  std::unique_lock<std::mutex> lock(mutex_);
  line_.push_back(Place{nullptr, std::move(start)});
  passOn(lock);
}

inline void CallMutex::passOn(std::unique_lock<std::mutex>& lock) {
  while (!held_) {
    if (jsThreadsWaiting_ > 0) {
      jsThreadTurn_.notify_all();
      return;
    }
    if (line_.empty()) return;
    Place next = std::move(line_.front());
    line_.pop_front();
    held_ = true;
    if (next.waiter != nullptr) {
      next.waiter->granted = true;
      next.waiter->turn.notify_one();
      return;
    }
    // A handed-off call starts outside the mutex: it posts to a runner, or
    // is released, which may queue another handed-off call here.
    lock.unlock();
    const bool started = next.start();
    lock.lock();
    if (started) return;
    held_ = false;
  }
}

}  // namespace zanto

#pragma GCC visibility pop
