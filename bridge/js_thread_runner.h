// JsThreadRunner: a per-env queue of short jobs that run on the env's JS
// thread for other threads.
//
// Node-API lets other threads only acquire, call and release thread-safe
// functions; every other call must run on the env's JS thread. A runner
// takes jobs from any thread and runs them there, in the order posted. One
// runner per env, created on the JS thread at the env's first registration
// (later records of the env may be added on any thread), never keeping the
// event loop alive, closed by the env's cleanup hook (queued jobs are
// dropped without running, later posts refused). It knows nothing of what
// its jobs do: whoever needs to know when envs open and close registers
// EnvHooks.
//
// Compiled once, in libzanto_napi; the process has one table of runners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>

#include "process.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

namespace zanto {

class JsThreadRunner {
 public:
  // Jobs post() may have queued and not yet run; past it post() refuses.
  static constexpr size_t kMaxPostedJobs = 10000;

  // What a runner's owner learns of its life, on the runner's JS thread:
  // `opened` once it can take jobs, `closed` once it refuses them. Each
  // gets the runner's serial number (never reused) and may take locks of
  // its own, but no runner's.
  struct EnvHooks {
    void (*opened)(uint64_t serial, int jsThread) = nullptr;
    void (*closed)(uint64_t serial) = nullptr;
  };
  // Any thread, before the first attach (libzanto_napi does at load). Never fails.
  static void setEnvHooks(EnvHooks hooks);

  // Records `ref` as one of env's references, creating env's runner first
  // unless it exists. Creating it calls Node-API, so env's first attach must
  // run on env's JS thread; later ones may run on any thread (they make no
  // Node-API call). Returns false when Node-API refused to create the runner
  // (calls for env are then dropped).
  [[nodiscard]] static bool attach(napi_env env, napi_ref ref = nullptr);
  // Any thread. The live runner of env, or null (never attached, or torn down).
  static std::shared_ptr<JsThreadRunner> find(napi_env env);
  // Any thread. The live runner whose serial number is `serial`, or null.
  static std::shared_ptr<JsThreadRunner> findBySerial(uint64_t serial);
  // Any thread. The live runner of env if `ref` was registered through it,
  // else null: a record of an env that is gone must not be used in a new env
  // at the same address.
  static std::shared_ptr<JsThreadRunner> forRecord(napi_env env, napi_ref ref);
  // Any thread. Whether the caller is the JS thread of env's live runner and
  // `ref` was registered through it: forRecord and onJsThread in one answer,
  // the direct form's check on every call. Never fails (false for null).
  [[nodiscard]] static bool isJsThreadFor(napi_env env, napi_ref ref);
  // Any thread. Whether the caller may use env: its runner's JS thread, or
  // any thread when env has no runner (for the debug builds' checks).
  [[nodiscard]] static bool mayUse(napi_env env);

  // Any thread. Whether the caller is this runner's JS thread.
  [[nodiscard]] bool onJsThread() const;
  // Any thread. A number given when the runner was made, never reused.
  [[nodiscard]] uint64_t serial() const { return serial_; }

  // Any thread. Queues job(env) to run on the JS thread and returns at once:
  // false when the env is gone or kMaxPostedJobs are waiting (the job never
  // runs). Jobs run in the order they were posted, with those of
  // postUnbounded.
  [[nodiscard]] bool post(std::function<void(napi_env)> job);
  // Any thread. The same for a poster that bounds its own jobs: never
  // refused for the queue's length. False when the env is gone or Node-API
  // refused the wake (the job never runs).
  [[nodiscard]] bool postUnbounded(std::function<void(napi_env)> job);

  // JS thread only. Runs the jobs queued when it starts; jobs posted
  // meanwhile wait for the next pass, so the event loop gets its turn. With
  // `stopBefore`, asked before each job, the pass ends early when it says
  // so and the jobs not run keep their place at the head of the queue.
  void runPending(const std::function<bool()>& stopBefore = nullptr);

  // JS thread only. Whether the env can call into JavaScript now: not while
  // an exception is pending (the bridge never takes one it did not cause:
  // the engine may be stopping the env with it), nor once a call of a
  // function that does nothing fails (the env's teardown has begun, or the
  // engine is stopping it: a last turn of its event loop may still wake the
  // runner or deliver queued calls). True when it cannot tell.
  [[nodiscard]] bool canRunJavaScript();

  // Construct through attach() only.
  JsThreadRunner(napi_env env, int jsThreadId, uint64_t serial);
  ~JsThreadRunner();
  JsThreadRunner(const JsThreadRunner&) = delete;
  JsThreadRunner& operator=(const JsThreadRunner&) = delete;

 private:
  struct Job {
    std::function<void(napi_env)> run;
    bool bounded = false;  // counted against kMaxPostedJobs
  };
  // Queues `job` and wakes the JS thread; false when closed.
  [[nodiscard]] bool enqueueLocked(Job job) ZANTO_REQUIRES(mutex_);
  // Makes sure a wake is on its way; false when Node-API refused.
  [[nodiscard]] bool wakeLocked() ZANTO_REQUIRES(mutex_);
  static void onWake(napi_env env, napi_value jsCallback, void* context, void* data);
  static void onFinalize(napi_env env, void* finalizeData, void* finalizeHint);
  static void onEnvCleanup(void* arg);
  // Whether `ref` was registered in this runner's env.
  [[nodiscard]] bool owns(napi_ref ref);
  // Refuses further jobs, drops queued ones, tells the hooks. Returns false
  // if already closed.
  bool close(bool releaseWake);

  napi_env env_;
  const int jsThreadId_;
  const uint64_t serial_;
  napi_threadsafe_function wake_ = nullptr;
  napi_ref probe_ = nullptr;  // JS thread only: a function that does nothing, called by canRunJavaScript

  Mutex mutex_;
  std::deque<Job> queue_ ZANTO_GUARDED_BY(mutex_);
  size_t boundedJobs_ ZANTO_GUARDED_BY(mutex_) = 0;  // jobs of post() in queue_
  std::unordered_set<napi_ref> refs_ ZANTO_GUARDED_BY(mutex_);
  bool wakePending_ ZANTO_GUARDED_BY(mutex_) = false;
  bool closed_ ZANTO_GUARDED_BY(mutex_) = false;
};

}  // namespace zanto

#pragma GCC visibility pop
