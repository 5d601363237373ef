// CallMutex: the lock that serialises the thread-safe calls of one argument
// signature, process-wide. Header code that every library carries; each
// signature's instance is a weak, default-visibility static of the call form.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <utility>

#include "js_thread_runner.h"
#include "process.h"

#pragma GCC visibility push(default)

namespace zanto {

// Calls take the lock in the order they asked for it, so none waits behind
// later arrivals while its time runs out; each unlock wakes the next one
// only. A call whose time ran out while it waited keeps its place as a
// handed-off call: when its turn comes it is queued for its JS thread,
// behind every call of its env that came before it, and the lock goes on at
// once (a JS thread that does not answer holds up no other env's calls).
// JS threads waiting for the lock go ahead of all the others, in their own
// arrival order, so each waits for the current holder and the JS threads
// before it only, running its own queued jobs meanwhile (the holder may be
// waiting for exactly those). Every wait ends by the caller's deadline.
class CallMutex {
 public:
  // Queues a handed-off call whose turn came for its JS thread. Called
  // outside the lock's mutex, with the lock held for it until it returns,
  // so no later call is queued before it. Must not throw.
  using HandedOffStart = std::function<void()>;

  // Any thread. Takes the lock: true. False when `deadline` passed first;
  // `handOff` was then asked (under the lock's own mutex, so it must neither
  // log, wait nor throw) for the start of the call's remainder, to keep its
  // place in line, or for nothing, to give the place up.
  template <typename HandOff>
  [[nodiscard]] bool lockUntil(Clock::time_point deadline, HandOff handOff);
  // The holder only. Releases the lock, passing it to the next in line.
  // Never fails.
  inline void unlock();
  // Any thread. Queues a handed-off call at the end of the line; when the
  // lock is free it starts at once, on the calling thread. Throws
  // std::bad_alloc (nothing queued) when out of memory.
  inline void lockHandedOff(HandedOffStart start);

 private:
  // A thread waiting in line; the lock is given to it by setting `granted`
  // (under mutex_).
  struct Waiter {
    std::condition_variable turn;
    bool granted = false;
  };
  // One place in line: a waiting thread or a handed-off call.
  struct Place {
    Waiter* waiter = nullptr;
    HandedOffStart start;
  };
  // Gives the free lock to the next in line (`lock` holds mutex_; the
  // analysis checks callers, as it cannot follow `lock` let go inside).
  inline void passOn(UniqueLock& lock) ZANTO_REQUIRES(mutex_);

  Mutex mutex_;
  bool held_ ZANTO_GUARDED_BY(mutex_) = false;
  std::deque<Waiter*> jsThreadLine_ ZANTO_GUARDED_BY(mutex_);  // JS threads, in arrival order
  std::deque<Place> line_ ZANTO_GUARDED_BY(mutex_);            // everyone else, in arrival order
};

// Holds a CallMutex for a scope, if it was taken by the deadline.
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

 private:
  CallMutex& mutex_;
  const bool held_;
};

template <typename HandOff>
bool CallMutex::lockUntil(Clock::time_point deadline, HandOff handOff) {
  UniqueLock lock(mutex_);
  if (!held_ && jsThreadLine_.empty() && line_.empty()) {
    held_ = true;
    return true;
  }
  const std::shared_ptr<JsThreadRunner> jsThread = JsThreadRunner::ofCurrentThread();
  Waiter waiter;
  auto samePlace = [&](const Place& place) { return place.waiter == &waiter; };
  if (jsThread == nullptr) {
    line_.push_back(Place{&waiter, nullptr});
    if (waiter.turn.wait_until(lock.native(), deadline, [&] { return waiter.granted; })) return true;  // held_ set for us
    auto place = std::find_if(line_.begin(), line_.end(), samePlace);
    if (HandedOffStart start = handOff()) {
      place->waiter = nullptr;
      place->start = std::move(start);
    } else {
      line_.erase(place);
    }
    return false;
  }
  jsThreadLine_.push_back(&waiter);
  bool granted = false;
  try {
    granted = jsThread->waitRunningJobs(lock, waiter.turn, [&] { return waiter.granted; }, deadline);
  } catch (...) {
    // Out of memory while running its jobs: the JS thread's place must not
    // outlive it, nor a lock given to it meanwhile stay taken.
    lock.retake();
    if (waiter.granted) {
      held_ = false;
      passOn(lock);
    } else {
      jsThreadLine_.erase(std::find(jsThreadLine_.begin(), jsThreadLine_.end(), &waiter));
    }
    throw;
  }
  if (granted) return true;
  jsThreadLine_.erase(std::find(jsThreadLine_.begin(), jsThreadLine_.end(), &waiter));
  // Its place was ahead of every thread in line (the lock is held, so the
  // holder's unlock passes it on). Made before asking, so that a handed-off
  // call never lacks its place.
  line_.push_front(Place{});
  if (HandedOffStart start = handOff()) {
    line_.front().start = std::move(start);
  } else {
    line_.pop_front();
  }
  return false;
}

inline void CallMutex::unlock() {
  UniqueLock lock(mutex_);
  held_ = false;
  passOn(lock);
}

inline void CallMutex::lockHandedOff(HandedOffStart start) {
  UniqueLock lock(mutex_);
  line_.push_back(Place{nullptr, std::move(start)});
  passOn(lock);
}

inline void CallMutex::passOn(UniqueLock& lock) ZANTO_NO_THREAD_SAFETY_ANALYSIS {
  while (!held_) {
    if (!jsThreadLine_.empty()) {
      Waiter* next = jsThreadLine_.front();
      jsThreadLine_.pop_front();
      held_ = true;
      next->granted = true;
      next->turn.notify_one();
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
    // Held while the call is queued for its JS thread, outside the mutex:
    // queueing may release it at once, which may queue another handed-off
    // call here.
    lock.unlock();
    next.start();
    lock.lock();
    held_ = false;
  }
}

}  // namespace zanto

#pragma GCC visibility pop
