// JsThreadRunner: runs short jobs on an env's JS thread for other threads.
//
// Node-API lets other threads only acquire, call and release thread-safe
// functions; every other call must run on the env's JS thread. An engine
// thread posts the env-bound steps of a thread-safe call here and waits for
// them. One runner per env, created on the JS thread at the first
// registration, never keeping the event loop alive, closed by the env's
// cleanup hook (pending jobs are cancelled, later posts refused).
//
// Header code that every library carries; the table of runners is one weak,
// default-visibility object, so the process has one runner per env whichever
// library made it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

namespace zanto {

using Clock = std::chrono::steady_clock;

class JsThreadRunner {
 public:
  enum class Outcome { Ran, TimedOut, Closed };
  // How long a thread-safe call may hold its caller before the JS thread
  // takes it up, counted from the call: the wait for the signature's lock
  // and every validation attempt included.
  static constexpr std::chrono::milliseconds kWaitLimit{5000};
  // How often a JS thread that waits for another thread runs its own queue.
  static constexpr std::chrono::milliseconds kPumpInterval{1};

  // JS thread of env only. Creates env's runner unless it exists, and
  // records `ref` as one of env's references. Returns false when Node-API
  // refused to create it (calls for env are then dropped).
  static bool attach(napi_env env, napi_ref ref = nullptr);
  // Any thread. The live runner of env, or null (never attached, or torn down).
  static std::shared_ptr<JsThreadRunner> find(napi_env env);
  // Any thread. The live runner whose JS thread is the caller, or null.
  static std::shared_ptr<JsThreadRunner> ofCurrentThread();
  // Any thread. The live runner of env if `ref` was registered through it,
  // else null: a record of an env that is gone must not be used in a new env
  // at the same address.
  static std::shared_ptr<JsThreadRunner> forRecord(napi_env env, napi_ref ref);

  // Any thread. Whether the caller is this runner's JS thread.
  bool onJsThread() const;

  // Any thread except this runner's JS thread. Runs job(env) on the JS
  // thread and waits for it. TimedOut: the job had not started by
  // `deadline` and never will. Closed: the env is gone; the job never runs.
  // A caller that is itself some env's JS thread runs its own queue meanwhile.
  Outcome runAndWait(std::function<void(napi_env)> job, Clock::time_point deadline);

  // Any thread. Queues job(env) to run on the JS thread and returns at once:
  // false when the env is gone (the job never runs). Jobs run in the order
  // they were posted, together with those of runAndWait.
  bool post(std::function<void(napi_env)> job);

  // JS thread only. Runs the jobs queued when it starts; jobs posted
  // meanwhile wait for the next pass, so the event loop gets its turn.
  void runPending();

  // JS thread only. Waits on `changed` (whose mutex `lock` holds) until
  // done() or `deadline`, running this runner's jobs at least every
  // kPumpInterval meanwhile. Returns done().
  template <typename Done>
  bool waitRunningJobs(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Done done,
                       Clock::time_point deadline);

  // Construct through attach() only.
  JsThreadRunner(napi_env env, int jsThreadId);
  ~JsThreadRunner();
  JsThreadRunner(const JsThreadRunner&) = delete;
  JsThreadRunner& operator=(const JsThreadRunner&) = delete;

 private:
  struct Job;
  // Queues `job` and wakes the JS thread; false when closed. mutex_ held.
  bool enqueueLocked(std::shared_ptr<Job> job);
  static void onWake(napi_env env, napi_value jsCallback, void* context, void* data);
  static void onFinalize(napi_env env, void* finalizeData, void* finalizeHint);
  static void onEnvCleanup(void* arg);
  // Whether `ref` was registered in this runner's env.
  bool owns(napi_ref ref);
  // Refuses further jobs and cancels queued ones. Returns false if already closed.
  bool close(bool releaseWake);

  napi_env env_;
  const int jsThreadId_;
  napi_threadsafe_function wake_ = nullptr;

  std::mutex mutex_;
  std::condition_variable changed_;  // a job was posted or finished, or the runner closed
  std::deque<std::shared_ptr<Job>> queue_;
  std::unordered_set<napi_ref> refs_;
  bool wakePending_ = false;
  bool closed_ = false;
};

template <typename Done>
bool JsThreadRunner::waitRunningJobs(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Done done,
                                     Clock::time_point deadline) {
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    lock.unlock();
    runPending();
    lock.lock();
    if (done()) break;
    changed.wait_until(lock, std::min(deadline, Clock::now() + kPumpInterval), done);
  }
  return true;
}

}  // namespace zanto

#pragma GCC visibility pop

#include "js_thread_runner-inl.h"
