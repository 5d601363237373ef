#include "exit_guard.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace zanto {

namespace {

std::atomic<bool> exiting{false};
std::atomic<int> readers{0};
std::atomic<size_t> callContexts{0};

// A child of fork has only the forking thread: reads other threads had in
// progress at the fork never end there, and the child's exit must not wait
// for them. Registered at load, so no fork can catch it half made.
void forgetReadsInChild() { readers = 0; }
[[maybe_unused]] const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, forgetReadsInChild);

void closeRegistries() {
  exiting = true;
  // Sequentially consistent with beginRegistryRead: a reader either sees
  // `exiting` or is counted here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (readers.load() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

}  // namespace

void guardRegistriesAtExit() { std::atexit(closeRegistries); }

bool beginRegistryRead() {
  readers.fetch_add(1);
  if (exiting.load()) {
    readers.fetch_sub(1);
    return false;
  }
  return true;
}

void endRegistryRead() { readers.fetch_sub(1); }

size_t liveCallContexts() { return callContexts.load(); }
void noteCallContextCreated() { callContexts.fetch_add(1, std::memory_order_relaxed); }
void noteCallContextDestroyed() { callContexts.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace zanto
