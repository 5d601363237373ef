#include "native_threads.h"

#include <pthread.h>

#include <atomic>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace zanto::engine {

namespace {

struct NativeRun {
  std::function<void(size_t)> work;
  std::function<napi_value(napi_env)> result;
  std::vector<std::thread> threads;
  std::atomic<size_t> running{0};
  napi_deferred deferred = nullptr;
  napi_threadsafe_function done = nullptr;
};

// The engine's threads are named "engine 1", "engine 2", ... (the index in
// their run, from 1), so trace captures and debuggers show them by name
// rather than as the process's. A name that cannot be set leaves the
// inherited one.
void nameEngineThread(size_t index) {
  const std::string name = "engine " + std::to_string(index + 1);  // within the 15 bytes a thread name holds
  (void)pthread_setname_np(pthread_self(), name.c_str());
}

void settle(napi_env env, napi_value /*js_cb*/, void* context, void* /*data*/) {
  std::unique_ptr<NativeRun> run(static_cast<NativeRun*>(context));
  for (auto& thread : run->threads) thread.join();
  if (env == nullptr) return;
  napi_resolve_deferred(env, run->deferred, run->result(env));
  napi_release_threadsafe_function(run->done, napi_tsfn_release);
}

}  // namespace

napi_value runOnNativeThreads(napi_env env, size_t threads, std::function<void(size_t)> work,
                              std::function<napi_value(napi_env)> result) {
  auto run = std::make_unique<NativeRun>();
  run->work = std::move(work);
  run->result = std::move(result);
  napi_value promise = nullptr;
  napi_create_promise(env, &run->deferred, &promise);
  napi_value resourceName = nullptr;
  napi_create_string_utf8(env, "runOnNativeThreads", NAPI_AUTO_LENGTH, &resourceName);
  // Keeps the process alive until the promise is settled.
  napi_create_threadsafe_function(env, nullptr, nullptr, resourceName, 0, 1, nullptr, nullptr, run.get(), settle,
                                  &run->done);
  run->running = threads;
  NativeRun* shared = run.release();
  if (threads == 0) {
    napi_call_threadsafe_function(shared->done, nullptr, napi_tsfn_nonblocking);
    return promise;
  }
  // settle() runs on this (JS) thread, so it cannot join before all are started.
  for (size_t i = 0; i < threads; ++i) {
    try {
      shared->threads.emplace_back([shared, i] {
        nameEngineThread(i);
        shared->work(i);
        if (--shared->running == 0) napi_call_threadsafe_function(shared->done, nullptr, napi_tsfn_blocking);
      });
    } catch (...) {
      // Those not started count as returned, so the promise still settles.
      if ((shared->running -= threads - i) == 0) {
        napi_call_threadsafe_function(shared->done, nullptr, napi_tsfn_nonblocking);
      }
      throw;
    }
  }
  return promise;
}

}  // namespace zanto::engine
