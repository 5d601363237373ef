// JsThreadRunner: runs short jobs on an env's JS thread for other threads.
//
// Node-API lets other threads only acquire, call and release thread-safe
// functions; every other call must run on the env's JS thread. The lanes
// (call_lane.h) post the env-bound steps of thread-safe calls here, one job
// per step. One runner per env, created on the JS thread at the env's first
// registration (later records of the env may be added on any thread), never keeping the event loop alive, closed by the env's
// cleanup hook (queued jobs are dropped without running, later posts
// refused, and the lanes told).
//
// Header code that every library carries; the table of runners is one weak,
// default-visibility object, so the process has one runner per env whichever
// library made it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include "call_lane.h"
#include "call_timing.h"
#include "process.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

namespace zanto {

using Clock = std::chrono::steady_clock;

class JsThreadRunner {
 public:
  // Calls handed off to one env and not yet queued to JavaScript: at most
  // this many, and at most this many bytes of copied texts among them.
  static constexpr size_t kMaxHandedOffCalls = 1024;
  static constexpr size_t kMaxHandedOffTextBytes = size_t{4} << 20;
  // Jobs post() may have queued and not yet run; past it post() refuses.
  static constexpr size_t kMaxPostedJobs = 10000;

  // Records `ref` as one of env's references, creating env's runner first
  // unless it exists. Creating it calls Node-API, so env's first attach must
  // run on env's JS thread; later ones may run on any thread (they make no
  // Node-API call). Returns false when Node-API refused to create the runner
  // (calls for env are then dropped).
  [[nodiscard]] static bool attach(napi_env env, napi_ref ref = nullptr);
  // Any thread. The live runner of env, or null (never attached, or torn down).
  static std::shared_ptr<JsThreadRunner> find(napi_env env);
  // Any thread. The live runner whose JS thread is the caller, or null.
  static std::shared_ptr<JsThreadRunner> ofCurrentThread();
  // Any thread. The live runner of env if `ref` was registered through it,
  // else null: a record of an env that is gone must not be used in a new env
  // at the same address.
  static std::shared_ptr<JsThreadRunner> forRecord(napi_env env, napi_ref ref);
  // Any thread. Whether the caller is the JS thread of env's live runner and
  // `ref` was registered through it: forRecord and onJsThread in one answer,
  // the direct form's check on every call. Never fails (false for null).
  [[nodiscard]] static bool isJsThreadFor(napi_env env, napi_ref ref);

  // Any thread. Whether the caller is this runner's JS thread.
  [[nodiscard]] bool onJsThread() const;
  // Any thread. The env as the lanes know it (never reused). Never fails.
  [[nodiscard]] lane::EnvId laneEnv() const { return laneEnv_; }
  // Any thread. The live runner whose lane env is `id`, or null.
  static std::shared_ptr<JsThreadRunner> findByLaneEnv(lane::EnvId id);
  // Any thread. Whether the caller may use env: its runner's JS thread, or
  // any thread when env has no runner (for the debug builds' checks).
  [[nodiscard]] static bool mayUse(napi_env env);

  // Any thread. Queues job(env) to run on the JS thread and returns at once:
  // false when the env is gone or kMaxPostedJobs are waiting (the job never
  // runs). Jobs run in the order they were posted, with those of postCallJob.
  [[nodiscard]] bool post(std::function<void(napi_env)> job);

  // Any thread. Queues one step of a thread-safe call; never refused for the
  // queue's length (the lanes and their cap bound these). False when the
  // env is gone or Node-API refused the wake (the job never runs).
  [[nodiscard]] bool postCallJob(std::function<void(napi_env)> job);

  // JS thread only. Runs the jobs queued when it starts; jobs posted
  // meanwhile wait for the next pass, so the event loop gets its turn. With
  // `stopBefore`, asked before each job, the pass ends early when it says
  // so and the jobs not run keep their place at the head of the queue.
  void runPending(const std::function<bool()>& stopBefore = nullptr);

  // Any thread. Whether the env is gone (jobs are refused).
  [[nodiscard]] bool isClosed();
  // JS thread only. Whether the env can call into JavaScript now: not while
  // an exception is pending (the bridge never takes one it did not cause:
  // the engine may be stopping the env with it), nor once a call of a
  // function that does nothing fails (the env's teardown has begun, or the
  // engine is stopping it: a last turn of its event loop may still wake the
  // runner or deliver queued calls). True when it cannot tell.
  [[nodiscard]] bool canRunJavaScript();

  // Construct through attach() only.
  JsThreadRunner(napi_env env, int jsThreadId, lane::EnvId laneEnv);
  ~JsThreadRunner();
  JsThreadRunner(const JsThreadRunner&) = delete;
  JsThreadRunner& operator=(const JsThreadRunner&) = delete;

 private:
  struct Job;
  // Queues `job` and wakes the JS thread; false when closed.
  [[nodiscard]] bool enqueueLocked(std::shared_ptr<Job> job) ZANTO_REQUIRES(mutex_);
  // Makes sure a wake is on its way; false when Node-API refused.
  [[nodiscard]] bool wakeLocked() ZANTO_REQUIRES(mutex_);
  static void onWake(napi_env env, napi_value jsCallback, void* context, void* data);
  static void onFinalize(napi_env env, void* finalizeData, void* finalizeHint);
  static void onEnvCleanup(void* arg);
  // Whether `ref` was registered in this runner's env.
  [[nodiscard]] bool owns(napi_ref ref);
  // Refuses further jobs, drops queued ones, tells the lanes (which say how
  // many handed-off calls go uncalled). Returns false if already closed.
  bool close(bool releaseWake);

  napi_env env_;
  const int jsThreadId_;
  const lane::EnvId laneEnv_;
  napi_threadsafe_function wake_ = nullptr;
  napi_ref probe_ = nullptr;  // JS thread only: a function that does nothing, called by canRunJavaScript

  Mutex mutex_;
  std::deque<std::shared_ptr<Job>> queue_ ZANTO_GUARDED_BY(mutex_);
  size_t postedJobs_ ZANTO_GUARDED_BY(mutex_) = 0;  // jobs of post() in queue_
  std::unordered_set<napi_ref> refs_ ZANTO_GUARDED_BY(mutex_);
  bool wakePending_ ZANTO_GUARDED_BY(mutex_) = false;
  bool closed_ ZANTO_GUARDED_BY(mutex_) = false;
};

namespace detail {

// Any thread. The process's lanes: one weak, default-visibility static that
// every library reaches through the same dynamic symbol; never destroyed.
inline lane::Lanes& lanes();
// Any thread, no lock held (thread_safe_call.h). Does what a transition of
// the lanes left to do: posts its jobs, says its teardown line. Never fails.
inline void carryOut(const lane::Effects& fx) noexcept;

// Any thread. Count a thread-safe call's context made and freed. Never fail.
inline void noteCallContextMade();
inline void noteCallContextFreed();

}  // namespace detail

// Any thread. Thread-safe calls whose context still exists (queued, or not
// yet freed); for tests and diagnostics. Never fails.
inline size_t liveCallContexts();

}  // namespace zanto

#pragma GCC visibility pop

#include "js_thread_runner-inl.h"
