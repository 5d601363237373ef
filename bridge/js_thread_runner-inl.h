// Bodies of JsThreadRunner; included at the end of js_thread_runner.h.
#pragma once

#include <unordered_map>

#include "thread_id.h"

#pragma GCC visibility push(default)

namespace zanto {

// One queued call, shared by the poster and the JS thread so a waiter can see what became of it:
// Queued, then Running and Done, or Queued then Cancelled (timed out, or dropped by close).
// runPending runs a job only while it is still Queued.
struct JsThreadRunner::Job {
  enum class State { Queued, Running, Done, Cancelled };
  std::function<void(napi_env)> run;
  State state = State::Queued;
};

namespace detail {

// One mutex guards the whole map; lookups hand out a shared_ptr copy, so a runner erased from the
// map stays alive for whoever still holds it.
struct RunnerTable {
  std::mutex mutex;
  std::unordered_map<napi_env, std::shared_ptr<JsThreadRunner>> byEnv;
};

// The process's one table of runners: a weak, default-visibility static that
// every library reaches through the same dynamic symbol. Never destroyed:
// engine threads may look runners up while the process exits.
inline RunnerTable& runners() {
  static RunnerTable* const table = new RunnerTable;
  return *table;
}

}  // namespace detail

inline JsThreadRunner::JsThreadRunner(napi_env env, int jsThreadId) : env_(env), jsThreadId_(jsThreadId) {}

inline JsThreadRunner::~JsThreadRunner() = default;

// An env already in the table only gains the ref, under both locks, with no Node-API call; the
// table lock is released before a new runner is built.
inline bool JsThreadRunner::attach(napi_env env, napi_ref ref) {
  detail::RunnerTable& table = detail::runners();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.byEnv.find(env);
    if (it != table.byEnv.end()) {
      std::lock_guard<std::mutex> runnerLock(it->second->mutex_);
      if (ref != nullptr) it->second->refs_.insert(ref);
      return true;
    }
  }
  // The thread running the first attach becomes the runner's JS thread, which is why that attach
  // must run on env's JS thread.
  auto runner = std::make_shared<JsThreadRunner>(env, currentThreadId());
  if (ref != nullptr) runner->refs_.insert(ref);
  napi_value resourceName = nullptr;
  if (napi_create_string_utf8(env, "JsThreadRunner", NAPI_AUTO_LENGTH, &resourceName) != napi_ok) return false;
  // The wake function holds the runner until Node-API finalizes it.
  auto* keepAlive = new std::shared_ptr<JsThreadRunner>(runner);
  // Queue size 0 and one initial thread; keepAlive is the finalize data and is deleted in
  // onFinalize, and the raw runner pointer is the context onWake receives.
  napi_status status = napi_create_threadsafe_function(env, nullptr, nullptr, resourceName, 0, 1, keepAlive,
                                                       onFinalize, runner.get(), onWake, &runner->wake_);
  if (status != napi_ok) {
    delete keepAlive;
    return false;
  }
  napi_unref_threadsafe_function(env, runner->wake_);  // never keeps the event loop alive
  napi_add_env_cleanup_hook(env, onEnvCleanup, runner.get());
  std::lock_guard<std::mutex> lock(table.mutex);
  // Published only once wake_ exists, so find() never returns a runner that cannot be woken.
  table.byEnv[env] = std::move(runner);
  return true;
}

inline std::shared_ptr<JsThreadRunner> JsThreadRunner::find(napi_env env) {
  if (env == nullptr) return nullptr;
  detail::RunnerTable& table = detail::runners();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.byEnv.find(env);
  return it == table.byEnv.end() ? nullptr : it->second;
}

// Scans every runner for one whose JS thread is the caller; null on any other thread.
inline std::shared_ptr<JsThreadRunner> JsThreadRunner::ofCurrentThread() {
  const int threadId = currentThreadId();
  detail::RunnerTable& table = detail::runners();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (const auto& [env, runner] : table.byEnv) {
    if (runner->jsThreadId_ == threadId) return runner;
  }
  return nullptr;
}

inline std::shared_ptr<JsThreadRunner> JsThreadRunner::forRecord(napi_env env, napi_ref ref) {
  std::shared_ptr<JsThreadRunner> runner = find(env);
  return runner != nullptr && runner->owns(ref) ? runner : nullptr;
}

inline bool JsThreadRunner::onJsThread() const { return currentThreadId() == jsThreadId_; }

inline bool JsThreadRunner::owns(napi_ref ref) {
  std::lock_guard<std::mutex> lock(mutex_);
  return refs_.count(ref) != 0;
}

// One wake covers every job queued until onWake clears wakePending_: three posts before the JS
// thread wakes make one napi_call_threadsafe_function call. When the wake fails, the job is not
// queued.
inline bool JsThreadRunner::enqueueLocked(std::shared_ptr<Job> job) {
  if (closed_) return false;
  if (!wakePending_) {
    if (napi_call_threadsafe_function(wake_, nullptr, napi_tsfn_nonblocking) != napi_ok) return false;
    wakePending_ = true;
  }
  queue_.push_back(std::move(job));
  changed_.notify_all();
  return true;
}

inline bool JsThreadRunner::post(std::function<void(napi_env)> job) {
  auto posted = std::make_shared<Job>();
  posted->run = std::move(job);
  std::lock_guard<std::mutex> lock(mutex_);
  return enqueueLocked(std::move(posted));
}

// A caller that is itself a runner's JS thread waits through that runner's waitRunningJobs; any
// other thread waits on changed_ until the deadline.
inline JsThreadRunner::Outcome JsThreadRunner::runAndWait(std::function<void(napi_env)> job, Clock::time_point deadline) {
  auto posted = std::make_shared<Job>();
  posted->run = std::move(job);
  const std::shared_ptr<JsThreadRunner> callersOwn = ofCurrentThread();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!enqueueLocked(posted)) return Outcome::Closed;
  auto started = [&] { return posted->state != Job::State::Queued; };
  const bool inTime = callersOwn != nullptr ? callersOwn->waitRunningJobs(lock, changed_, started, deadline)
                                            : changed_.wait_until(lock, deadline, started);
  if (!inTime) {
    // Marked under mutex_, and runPending checks the state under the same mutex before running, so
    // a job that timed out never starts.
    posted->state = Job::State::Cancelled;  // still queued: it will be skipped
    return Outcome::TimedOut;
  }
  // Started jobs are short; wait for the end unconditionally.
  changed_.wait(lock, [&] { return posted->state != Job::State::Running; });
  // A job that started reaches Done; one cancelled by close() or by runPending's closed branch
  // reports Closed.
  return posted->state == Job::State::Done ? Outcome::Ran : Outcome::Closed;
}

// Only the jobs queued when the pass starts run; later posts wait in queue_ for the next wake.
inline void JsThreadRunner::runPending() {
  std::deque<std::shared_ptr<Job>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
  }
  for (std::shared_ptr<Job>& job : batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Skips jobs already cancelled by a waiter that timed out.
      if (job->state != Job::State::Queued) continue;
      if (closed_) {
        job->state = Job::State::Cancelled;
        changed_.notify_all();
        continue;
      }
      job->state = Job::State::Running;
    }
    napi_handle_scope scope = nullptr;
    // Each job's napi_values are freed when its scope closes; if the scope cannot be opened, the
    // job still runs.
    const bool scoped = napi_open_handle_scope(env_, &scope) == napi_ok;
    try {
      job->run(env_);
    } catch (...) {
      // A job reports through its own captures; nothing may unwind into Node.
    }
    if (scoped) napi_close_handle_scope(env_, scope);
    std::lock_guard<std::mutex> lock(mutex_);
    job->state = Job::State::Done;
    changed_.notify_all();
  }
}

inline void JsThreadRunner::onWake(napi_env env, napi_value /*jsCallback*/, void* context, void* /*data*/) {
  if (env == nullptr) return;  // torn down: close() cancels the jobs
  auto* runner = static_cast<JsThreadRunner*>(context);
  {
    std::lock_guard<std::mutex> lock(runner->mutex_);
    // Cleared before the pass, so a post made during the pass sends a new wake.
    runner->wakePending_ = false;
  }
  runner->runPending();
}

// Node-API is already finalizing wake_, so close() does not release it. A true result means the
// cleanup hook has not run yet, so the hook is removed before the runner can be freed. Deleting
// keepAlive drops the thread-safe function's hold on the runner.
inline void JsThreadRunner::onFinalize(napi_env env, void* finalizeData, void* /*finalizeHint*/) {
  auto* keepAlive = static_cast<std::shared_ptr<JsThreadRunner>*>(finalizeData);
  JsThreadRunner* runner = keepAlive->get();
  if (runner->close(/*releaseWake=*/false) && env != nullptr) {
    // Finalized before the env's cleanup: the hook must not see a freed runner.
    napi_remove_env_cleanup_hook(env, onEnvCleanup, runner);
  }
  delete keepAlive;
}

// The env is going away: close the runner and abort wake_ so nothing more is queued to it.
inline void JsThreadRunner::onEnvCleanup(void* arg) { static_cast<JsThreadRunner*>(arg)->close(/*releaseWake=*/true); }

inline bool JsThreadRunner::close(bool releaseWake) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeat calls (cleanup hook, then finalizer) do nothing and return false.
    if (closed_) return false;
    closed_ = true;
    for (auto& job : queue_) {
      if (job->state == Job::State::Queued) job->state = Job::State::Cancelled;
    }
    queue_.clear();
    changed_.notify_all();
    // Under mutex_: no thread is inside napi_call_threadsafe_function now.
    if (releaseWake) napi_release_threadsafe_function(wake_, napi_tsfn_abort);
  }
  detail::RunnerTable& table = detail::runners();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.byEnv.find(env_);
  // Erased only while the table still maps env_ to this runner, so a newer runner of an env at the
  // same address stays.
  if (it != table.byEnv.end() && it->second.get() == this) table.byEnv.erase(it);
  return true;
}

}  // namespace zanto

#pragma GCC visibility pop
