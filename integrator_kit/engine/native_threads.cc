#include "native_threads.h"

#include <pthread.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zanto::engine {

namespace {

// One run, owned jointly by its threads and its thread-safe function: the
// env may be torn down (a worker terminated) while threads still run, and
// Node-API then frees the function, so a thread must not call it after that.
struct NativeRun {
  std::function<void(size_t)> work;
  std::function<napi_value(napi_env)> result;
  std::vector<std::thread> threads;  // touched on the JS thread only
  napi_deferred deferred = nullptr;
  napi_threadsafe_function done = nullptr;
  std::mutex mutex;
  size_t running = 0;      // under mutex
  bool doneFreed = false;  // under mutex: `done` was finalized, never call it again
};

// The engine's threads are named "engine <number>", so trace captures and
// debuggers show them by name rather than as the process's. A name that
// cannot be set leaves the inherited one.
void nameEngineThread(size_t number) {
  const std::string name = "engine " + std::to_string(number);  // "engine 99999999" fits the 15 bytes a name holds
  (void)pthread_setname_np(pthread_self(), name.c_str());
}

// Any thread: `count` of the run's threads have returned (or never started);
// the last one has the JS thread settle the promise, unless `done` is gone.
void threadsReturned(NativeRun& run, size_t count) {
  std::lock_guard<std::mutex> lock(run.mutex);
  run.running -= count;
  // Under the lock: finalizing `done` waits for this call to end.
  if (run.running == 0 && !run.doneFreed) napi_call_threadsafe_function(run.done, nullptr, napi_tsfn_nonblocking);
}

void settle(napi_env env, napi_value /*js_cb*/, void* context, void* /*data*/) {
  if (env == nullptr) return;  // torn down: doneFreed() follows
  auto& run = *static_cast<std::shared_ptr<NativeRun>*>(context)->get();
  for (auto& thread : run.threads) thread.join();
  napi_resolve_deferred(env, run.deferred, run.result(env));
  napi_release_threadsafe_function(run.done, napi_tsfn_release);
}

// JS thread: `done` is finalized, after settle() or at the env's teardown,
// when threads may still run: they are let go, and the last owner frees the run.
void doneFreed(napi_env /*env*/, void* data, void* /*hint*/) {
  std::unique_ptr<std::shared_ptr<NativeRun>> owner(static_cast<std::shared_ptr<NativeRun>*>(data));
  NativeRun& run = **owner;
  std::lock_guard<std::mutex> lock(run.mutex);
  run.doneFreed = true;
  for (auto& thread : run.threads) {
    if (thread.joinable()) thread.detach();
  }
}

}  // namespace

napi_value runOnNativeThreads(napi_env env, size_t threads, std::function<void(size_t)> work,
                              std::function<napi_value(napi_env)> result, size_t firstNumber) {
  auto run = std::make_shared<NativeRun>();
  run->work = std::move(work);
  run->result = std::move(result);
  run->running = threads;
  napi_value promise = nullptr;
  napi_create_promise(env, &run->deferred, &promise);
  napi_value resourceName = nullptr;
  napi_create_string_utf8(env, "runOnNativeThreads", NAPI_AUTO_LENGTH, &resourceName);
  // Keeps the process alive until the promise is settled.
  auto* owner = new std::shared_ptr<NativeRun>(run);
  if (napi_create_threadsafe_function(env, nullptr, nullptr, resourceName, 0, 1, owner, doneFreed, owner, settle,
                                      &run->done) != napi_ok) {
    delete owner;
    napi_value message = nullptr, error = nullptr;
    napi_create_string_utf8(env, "runOnNativeThreads: no thread-safe function, no thread started", NAPI_AUTO_LENGTH,
                            &message);
    napi_create_error(env, nullptr, message, &error);
    napi_reject_deferred(env, run->deferred, error);
    return promise;
  }
  if (threads == 0) {
    threadsReturned(*run, 0);
    return promise;
  }
  // settle() runs on this (JS) thread, so it cannot join before all are started.
  for (size_t i = 0; i < threads; ++i) {
    try {
      run->threads.emplace_back([run, i, firstNumber] {
        nameEngineThread(firstNumber + i);
        run->work(i);
        threadsReturned(*run, 1);
      });
    } catch (...) {
      // Those not started count as returned, so the promise still settles.
      threadsReturned(*run, threads - i);
      throw;
    }
  }
  return promise;
}

}  // namespace zanto::engine
