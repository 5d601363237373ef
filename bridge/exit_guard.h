// Process-exit safety for code that engine threads run while the process
// exits: static destructors (the managers' registries among them) must not
// run under a thread that is still reading them.
//
// Header code that every library carries. Its state is a weak,
// default-visibility object that the dynamic linker binds to one
// definition: the process has one guard, whichever library asks.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <thread>

#pragma GCC visibility push(default)

namespace zanto {

namespace detail {

struct ExitGuardState {
  std::atomic<bool> exiting{false};
  std::atomic<int> readers{0};
  std::atomic<size_t> callContexts{0};
};

// Constant-initialized and never destroyed (atomics have trivial destructors):
// threads still running at exit may use it until the process ends.
inline ExitGuardState& exitGuardState() {
  static ExitGuardState state;
  return state;
}

// A child of fork has only the forking thread: reads other threads had in
// progress at the fork never end there, and the child's exit must not wait
// for them.
inline void forgetReadsInChild() { exitGuardState().readers = 0; }

// Registered while the first library carrying this header is loaded, once
// per process, so no fork can catch it half made.
inline const int exitGuardForkHandler = pthread_atfork(nullptr, nullptr, forgetReadsInChild);

// How long the exit hook waits for registry reads in progress.
inline constexpr std::chrono::seconds kExitWaitForReaders{1};

inline void closeRegistries() {
  ExitGuardState& state = exitGuardState();
  state.exiting = true;
  // Sequentially consistent with beginRegistryRead: a reader either sees
  // `exiting` or is counted here.
  const auto deadline = std::chrono::steady_clock::now() + kExitWaitForReaders;
  while (state.readers.load() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

}  // namespace detail

// Any thread. Registers the exit hook (again): it runs before every static
// object constructed so far is destroyed, marks the process as exiting and
// waits (at most about a second) for registry reads in progress to end.
// Never fails; a hook the C library cannot take is simply not added.
inline void guardRegistriesAtExit() {
  (void)detail::exitGuardForkHandler;  // keeps the registration in every library
  std::atexit(detail::closeRegistries);
}

// Any thread. Starts a registry read; false once the process is exiting, in
// which case nothing may be read and endRegistryRead must not be called.
inline bool beginRegistryRead() {
  (void)detail::exitGuardForkHandler;
  detail::ExitGuardState& state = detail::exitGuardState();
  state.readers.fetch_add(1);
  if (state.exiting.load()) {
    state.readers.fetch_sub(1);
    return false;
  }
  return true;
}

// Any thread. Ends a read that beginRegistryRead allowed. Never fails.
inline void endRegistryRead() { detail::exitGuardState().readers.fetch_sub(1); }

// Any thread. A registry read for the length of a scope, if still allowed.
class RegistryReadScope {
 public:
  RegistryReadScope() : open_(beginRegistryRead()) {}
  ~RegistryReadScope() {
    if (open_) endRegistryRead();
  }
  RegistryReadScope(const RegistryReadScope&) = delete;
  RegistryReadScope& operator=(const RegistryReadScope&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

// Any thread. Thread-safe calls whose context still exists (queued, or not
// yet freed); for tests and diagnostics. The two notes never fail.
inline size_t liveCallContexts() { return detail::exitGuardState().callContexts.load(); }
inline void noteCallContextCreated() { detail::exitGuardState().callContexts.fetch_add(1, std::memory_order_relaxed); }
inline void noteCallContextDestroyed() {
  detail::exitGuardState().callContexts.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace zanto

#pragma GCC visibility pop
