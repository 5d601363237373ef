// Process-wide state, and how it lives through threads, fork and exit. The
// one place for:
//
//   1. locks the compiler checks   Mutex, MutexLock and the
//                                  ZANTO_GUARDED_BY family (clang's
//                                  -Wthread-safety)
//   2. objects that outlive exit   NeverDestroyed<T>
//   3. locks fork cannot strand    ForkSafeMutex, and the order of fork's
//                                  handlers
//   4. exit                        ExitGate, and the gate of the singletons
//                                  (beginSingletonUse, SingletonUse)
//   5. ids fork changes            currentThreadId, currentProcessId
//   6. thread contracts            ZANTO_DCHECK_THREAD (debug builds)
//
// Header code that every library carries (libVornNapi too, with state of its
// own). The state the bridge's libraries share lives in weak,
// default-visibility statics, so the dynamic linker binds each to one
// definition process-wide; what a library's version script does not export
// stays that library's own.
#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

// Thread contracts (6. below) and held locks (Mutex::assertHeld) are checked
// at run time in debug builds and the ASan build.
#ifndef ZANTO_THREAD_CHECKS
#ifdef NDEBUG
#define ZANTO_THREAD_CHECKS 0
#else
#define ZANTO_THREAD_CHECKS 1
#endif
#endif

// ---- 1. Locks the compiler checks -----------------------------------------
// clang's thread-safety analysis; nothing for other compilers.
#if defined(__clang__)
#define ZANTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZANTO_THREAD_ANNOTATION(x)
#endif
#define ZANTO_CAPABILITY(name) ZANTO_THREAD_ANNOTATION(capability(name))
#define ZANTO_SCOPED_CAPABILITY ZANTO_THREAD_ANNOTATION(scoped_lockable)
#define ZANTO_GUARDED_BY(lock) ZANTO_THREAD_ANNOTATION(guarded_by(lock))
#define ZANTO_PT_GUARDED_BY(lock) ZANTO_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ZANTO_REQUIRES(...) ZANTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZANTO_ACQUIRE(...) ZANTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZANTO_RELEASE(...) ZANTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZANTO_EXCLUDES(...) ZANTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZANTO_ASSERT_CAPABILITY(x) ZANTO_THREAD_ANNOTATION(assert_capability(x))
#define ZANTO_NO_THREAD_SAFETY_ANALYSIS ZANTO_THREAD_ANNOTATION(no_thread_safety_analysis)

#pragma GCC visibility push(default)

namespace zanto {

inline int currentThreadId();
[[noreturn]] inline void reportLockNotHeld();

// A std::mutex the analysis knows as a lock.
class ZANTO_CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  // Any thread. Blocks until the lock is the caller's.
  void lock() ZANTO_ACQUIRE() {
    mutex_.lock();
    noteHolder(currentThreadIdIfChecked());
  }
  // The holder only.
  void unlock() ZANTO_RELEASE() {
    noteHolder(0);
    mutex_.unlock();
  }
  // The holder only: tells the analysis the lock is held where it cannot
  // see it taken; in thread-check builds, a caller that does not hold it is
  // reported and the process ends, as abseil's Mutex::AssertHeld.
  void assertHeld() const ZANTO_ASSERT_CAPABILITY(this) {
#if ZANTO_THREAD_CHECKS
    if (holder_.load(std::memory_order_relaxed) != currentThreadId()) reportLockNotHeld();
#endif
  }
  // The holder only. Waits on `cv` until done() holds or `deadline` passes,
  // the lock let go meanwhile and held again on return, as abseil's
  // Mutex::AwaitWithDeadline: done() is asked with the lock held (annotate
  // it ZANTO_REQUIRES(this mutex) to read what it guards). Returns done().
  template <typename Condition, typename TimePoint>
  bool awaitWithDeadline(std::condition_variable& cv, Condition done, TimePoint deadline) ZANTO_REQUIRES(this) {
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    const bool met = cv.wait_until(held, deadline, heldAgain(done));
    held.release();  // still held: it stays the caller's
    return met;
  }
  // The holder only. The same without a deadline.
  template <typename Condition>
  void await(std::condition_variable& cv, Condition done) ZANTO_REQUIRES(this) {
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    cv.wait(held, heldAgain(done));
    held.release();
  }
  // For fork's handlers only.
  std::mutex& native() { return mutex_; }

 private:
  static int currentThreadIdIfChecked() {
#if ZANTO_THREAD_CHECKS
    return currentThreadId();
#else
    return 0;
#endif
  }
  // Thread-check builds only: who holds the lock (0: nobody, or unknown).
  void noteHolder(int thread) {
#if ZANTO_THREAD_CHECKS
    holder_.store(thread, std::memory_order_relaxed);
#else
    (void)thread;
#endif
  }
  // A wait's condition is asked with the lock taken again by the waiter
  // (inside the condition variable, where the analysis cannot follow).
  template <typename Condition>
  auto heldAgain(Condition& done) {
    return [this, &done]() ZANTO_NO_THREAD_SAFETY_ANALYSIS {
      noteHolder(currentThreadIdIfChecked());
      return done();
    };
  }

  std::mutex mutex_;
  std::atomic<int> holder_{0};  // written in thread-check builds only
};

// Holds a Mutex for a scope.
class ZANTO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZANTO_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() ZANTO_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// ---- 2. Objects that outlive exit -----------------------------------------
// A T that is never destroyed: for statics that threads still in a call may
// use while the process exits (a destroyed condition variable with waiters
// blocks exit; a destroyed map faults its readers). A T without a
// destructor is held as it is, so that a constexpr constructor still makes
// a constant-initialised static (no guard, nothing to run at load).
template <typename T, bool = std::is_trivially_destructible_v<T>>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

template <typename T>
class NeverDestroyed<T, true> {
 public:
  template <typename... Args>
  constexpr explicit NeverDestroyed(Args&&... args) : value_(std::forward<Args>(args)...) {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  T& get() { return value_; }
  T* operator->() { return &value_; }

 private:
  T value_;
};

// ---- 3. Locks fork cannot strand ------------------------------------------
// fork() copies only the calling thread: a lock another thread holds at that
// moment stays taken in the child for good. A ForkSafeMutex is taken by fork
// before it copies the process (so no call is half done) and let go on both
// sides after.
//
// The order, argued once: fork runs the prepare handlers in the reverse order
// of their registration, and each library registers its locks' handlers
// when its first ForkSafeMutex is made, taking its locks in the reverse
// order in which they were made. So a lock must be made after every lock
// that may be taken while it is held (the platform log's, made when its
// library loads, before the log writer's, which is held while it prints).
// Make every ForkSafeMutex when its library is loaded, before any thread can
// fork, and never destroy it (NeverDestroyed, or a static of a trivially
// destructible holder): a fork in the middle of a lazy first use would leave
// that use's guard taken in the child.
//
// Hidden: each library (and program) keeps its own list and registration,
// whatever it exports. A list shared with a library loaded earlier would be
// taken at that library's place in fork's order, not at this one's.
class ZANTO_CAPABILITY("mutex") __attribute__((visibility("hidden"))) ForkSafeMutex : public Mutex {
 public:
  // `inChild`, if given, runs in the child with the lock still held, before
  // the lock is let go (to ready what the lock guards for a new process).
  explicit ForkSafeMutex(void (*inChild)() = nullptr) : inChild_(inChild) {
    Registry& registry = registryOfThisLibrary();
    std::lock_guard<std::mutex> lock(registry.mutex);
    next_ = registry.newest;
    registry.newest = this;
  }

 private:
  // Made with its one registration.
  struct Registry {
    Registry() { pthread_atfork(lockAll, unlockAllInParent, unlockAllInChild); }
    std::mutex mutex;  // held from prepare to after the fork: no lock joins meanwhile
    ForkSafeMutex* newest = nullptr;
  };
  static Registry& registryOfThisLibrary() {
    static NeverDestroyed<Registry> registry;
    return registry.get();
  }
  static void lockAll() {
    registryOfThisLibrary().mutex.lock();
    for (ForkSafeMutex* m = registryOfThisLibrary().newest; m != nullptr; m = m->next_) m->native().lock();
  }
  static void unlockAllInParent() {
    for (ForkSafeMutex* m = registryOfThisLibrary().newest; m != nullptr; m = m->next_) m->native().unlock();
    registryOfThisLibrary().mutex.unlock();
  }
  static void unlockAllInChild() {
    for (ForkSafeMutex* m = registryOfThisLibrary().newest; m != nullptr; m = m->next_) {
      if (m->inChild_ != nullptr) m->inChild_();
      m->native().unlock();
    }
    registryOfThisLibrary().mutex.unlock();
  }

  void (*const inChild_)();
  ForkSafeMutex* next_ = nullptr;  // made before this one, in this library
};

// ---- 4. Exit ---------------------------------------------------------------
// Lets uses of objects that exit destroys start until it closes, and makes
// closing wait (bounded) for the uses in progress. Constant-initialised and
// trivially destructible: readable until the process ends.
class ExitGate {
 public:
  // How long close() waits for uses in progress.
  static constexpr std::chrono::seconds kWaitForUses{1};

  constexpr ExitGate() = default;
  // Any thread. Starts a use: false once closed (then nothing may be used,
  // and leave() must not be called).
  [[nodiscard]] bool enter() {
    // Sequentially consistent with close(): a use either sees `closed_` or
    // is counted there.
    uses_.fetch_add(1);
    if (closed_.load()) {
      uses_.fetch_sub(1);
      return false;
    }
    return true;
  }
  // Any thread. Ends a use enter() allowed. Never fails.
  void leave() { uses_.fetch_sub(1); }
  // Any thread. Refuses every later use, then waits for those in progress,
  // at most kWaitForUses. Never fails.
  void close() {
    closed_ = true;
    const auto deadline = std::chrono::steady_clock::now() + kWaitForUses;
    while (uses_.load() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  // In a child of fork only: uses other threads had in progress at the fork
  // never end there, and the child's close must not wait for them.
  void forgetUsesInChild() { uses_ = 0; }

  // Any thread. A use for the length of a scope, if the gate let it in.
  class Pass {
   public:
    explicit Pass(ExitGate& gate) : gate_(gate), open_(gate.enter()) {}
    ~Pass() {
      if (open_) gate_.leave();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    explicit operator bool() const { return open_; }

   private:
    ExitGate& gate_;
    const bool open_;
  };

 private:
  std::atomic<bool> closed_{false};
  std::atomic<int> uses_{0};
};

namespace detail {

// The gate of the singletons (managers and LogHelper): their registries,
// thread ids and paths. Shared by every library of the bridge (the name is
// part of their exported state).
inline ExitGate& exitGuardState() {
  static constinit NeverDestroyed<ExitGate> state;
  return state.get();
}

inline void forgetSingletonUsesInChild() { exitGuardState().forgetUsesInChild(); }

// Registered while the first library carrying this header is loaded, once
// per process, so no fork can catch it half made.
inline const int exitGuardForkHandler = pthread_atfork(nullptr, nullptr, forgetSingletonUsesInChild);

inline void closeSingletons() { exitGuardState().close(); }

}  // namespace detail

// Any thread. Registers the exit hook (again): it runs before every static
// object constructed so far is destroyed and closes the singletons' gate.
// Never fails; a hook the C library cannot take is simply not added.
inline void guardSingletonsAtExit() {
  (void)detail::exitGuardForkHandler;  // keeps the registration in every library
  (void)std::atexit(detail::closeSingletons);
}

// Any thread. A use of the singletons for the length of a scope; false once
// the process is exiting (then touch none of them).
class SingletonUse : public ExitGate::Pass {
 public:
  SingletonUse() : ExitGate::Pass(detail::exitGuardState()) { (void)detail::exitGuardForkHandler; }
};

// ---- 5. Ids fork changes ---------------------------------------------------
namespace detail {

inline int& cachedThreadId() {
  thread_local int id = 0;
  return id;
}

// The forking thread's cached id would be wrong in the child.
inline void forgetThreadIdInChild() { cachedThreadId() = 0; }

// Registered at load, once per process (the guard of this weak variable is
// shared too): registered at a first call instead, a fork in the middle of
// it would leave the registration's guard taken in the child.
inline const int threadIdForkHandler = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild);

inline std::atomic<int>& cachedProcessId() {
  static NeverDestroyed<std::atomic<int>> id{0};
  return id.get();
}

inline void forgetProcessIdInChild() { cachedProcessId().store(0, std::memory_order_relaxed); }

inline const int processIdForkHandler = pthread_atfork(nullptr, nullptr, forgetProcessIdInChild);

}  // namespace detail

// Any thread. The kernel thread id (gettid) of the calling thread; never 0.
// Cached per thread (the dispatch rule asks for it on every call), and
// re-read after fork(), whose child thread gets a new id.
inline int currentThreadId() {
  (void)detail::threadIdForkHandler;  // keeps the registration in every library
  int& id = detail::cachedThreadId();
  if (id == 0) id = static_cast<int>(::syscall(SYS_gettid));
  return id;
}

// Any thread. getpid(), cached (a system call on every use otherwise) and
// re-read after fork().
inline int currentProcessId() {
  (void)detail::processIdForkHandler;
  // Relaxed: every thread that reads 0 stores the same id.
  int pid = detail::cachedProcessId().load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<int>(getpid());
    detail::cachedProcessId().store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// ---- 6. Thread contracts ---------------------------------------------------
// Debug builds check the "JS thread only" contracts: a call on another
// thread is reported with the function's name and ends the process, as a
// broken contract would corrupt the engine's state at some later point
// instead. Release builds compile the checks out (ZANTO_THREAD_CHECKS, at
// the top: Mutex::assertHeld checks with them).

// Any thread. Reports a lock asserted held that the caller does not hold,
// then aborts.
[[noreturn]] inline void reportLockNotHeld() {
  (void)std::fprintf(stderr, "zanto: a lock asserted held is not held by thread %d\n", currentThreadId());
  (void)std::fflush(stderr);
  std::abort();
}

// Any thread. Reports `function` called on the wrong thread, then aborts.
[[noreturn]] inline void reportWrongThread(const char* function) {
  (void)std::fprintf(stderr, "zanto: %s called on thread %d, which is not its JS thread\n", function,
                     currentThreadId());
  (void)std::fflush(stderr);
  std::abort();
}

}  // namespace zanto

#pragma GCC visibility pop

// ZANTO_DCHECK_THREAD(onRightThread): in debug builds, reports the enclosing
// function when `onRightThread` is false; in release builds evaluates nothing.
#if ZANTO_THREAD_CHECKS
#define ZANTO_DCHECK_THREAD(onRightThread)                                 \
  do {                                                                     \
    if (!(onRightThread)) ::zanto::reportWrongThread(__PRETTY_FUNCTION__); \
  } while (false)
#else
#define ZANTO_DCHECK_THREAD(onRightThread) \
  do {                                     \
  } while (false)
#endif
