// JsThreadRunner (bridge/js_thread_runner.h).
#include "zanto/bridge/js_thread_runner.h"

#include <atomic>
#include <unordered_map>
#include <utility>

namespace zanto {

namespace {

struct RunnerTable {
  Mutex mutex;
  std::unordered_map<napi_env, std::shared_ptr<JsThreadRunner>> byEnv ZANTO_GUARDED_BY(mutex);
  uint64_t lastSerial ZANTO_GUARDED_BY(mutex) = 0;
  // Bumped under `mutex` by every attach and close: an answer of
  // isJsThreadFor cached at one value holds while the value stands.
  std::atomic<uint64_t> epoch{0};
};

// Never destroyed: engine threads may look runners up while the process exits.
RunnerTable& runners() {
  static NeverDestroyed<RunnerTable> table;
  return table.get();
}

// Set at load, before any runner exists; read on JS threads after.
std::atomic<JsThreadRunner::EnvHooks*> envHooks{nullptr};

// isJsThreadFor's last yes on this thread.
struct JsThreadAnswer {
  napi_env env = nullptr;
  napi_ref ref = nullptr;
  uint64_t epoch = 0;
};

// The runner's probe function: calling it tells whether the env still runs
// JavaScript.
napi_value doNothing(napi_env /*env*/, napi_callback_info /*info*/) { return nullptr; }

}  // namespace

void JsThreadRunner::setEnvHooks(EnvHooks hooks) {
  static NeverDestroyed<EnvHooks> kept;
  kept.get() = hooks;
  envHooks.store(&kept.get(), std::memory_order_release);
}

JsThreadRunner::JsThreadRunner(napi_env env, int jsThreadId, uint64_t serial)
    : env_(env), jsThreadId_(jsThreadId), serial_(serial) {}

JsThreadRunner::~JsThreadRunner() = default;

bool JsThreadRunner::attach(napi_env env, napi_ref ref) {
  RunnerTable& table = runners();
  uint64_t serial = 0;
  {
    MutexLock lock(table.mutex);
    auto it = table.byEnv.find(env);
    if (it != table.byEnv.end()) {
      // Any thread: recording a reference makes no Node-API call.
      MutexLock runnerLock(it->second->mutex_);
      if (ref != nullptr) it->second->refs_.insert(ref);
      table.epoch.fetch_add(1, std::memory_order_release);
      return true;
    }
    serial = ++table.lastSerial;
  }
  auto runner = std::make_shared<JsThreadRunner>(env, currentThreadId(), serial);
  if (ref != nullptr) {
    MutexLock runnerLock(runner->mutex_);  // not shared yet: for the analysis
    runner->refs_.insert(ref);
  }
  napi_value probe = nullptr;
  if (napi_create_function(env, "JsThreadRunner", NAPI_AUTO_LENGTH, doNothing, nullptr, &probe) == napi_ok) {
    napi_create_reference(env, probe, 1, &runner->probe_);  // without it, canRunJavaScript always says yes
  }
  napi_value resourceName = nullptr;
  if (napi_create_string_utf8(env, "JsThreadRunner", NAPI_AUTO_LENGTH, &resourceName) != napi_ok) return false;
  // The wake function holds the runner until Node-API finalizes it.
  auto* keepAlive = new std::shared_ptr<JsThreadRunner>(runner);
  napi_status status = napi_create_threadsafe_function(env, nullptr, nullptr, resourceName, 0, 1, keepAlive, onFinalize,
                                                       runner.get(), onWake, &runner->wake_);
  if (status != napi_ok) {
    delete keepAlive;
    return false;
  }
  napi_unref_threadsafe_function(env, runner->wake_);  // never keeps the event loop alive
  napi_add_env_cleanup_hook(env, onEnvCleanup, runner.get());
  if (const EnvHooks* hooks = envHooks.load(std::memory_order_acquire); hooks != nullptr && hooks->opened != nullptr) {
    hooks->opened(serial, runner->jsThreadId_);
  }
  MutexLock lock(table.mutex);
  table.byEnv[env] = std::move(runner);
  table.epoch.fetch_add(1, std::memory_order_release);
  return true;
}

std::shared_ptr<JsThreadRunner> JsThreadRunner::find(napi_env env) {
  if (env == nullptr) return nullptr;
  RunnerTable& table = runners();
  MutexLock lock(table.mutex);
  auto it = table.byEnv.find(env);
  return it == table.byEnv.end() ? nullptr : it->second;
}

std::shared_ptr<JsThreadRunner> JsThreadRunner::findBySerial(uint64_t serial) {
  RunnerTable& table = runners();
  MutexLock lock(table.mutex);
  for (const auto& [env, runner] : table.byEnv) {
    if (runner->serial_ == serial) return runner;
  }
  return nullptr;
}

std::shared_ptr<JsThreadRunner> JsThreadRunner::forRecord(napi_env env, napi_ref ref) {
  std::shared_ptr<JsThreadRunner> runner = find(env);
  return runner != nullptr && runner->owns(ref) ? runner : nullptr;
}

bool JsThreadRunner::isJsThreadFor(napi_env env, napi_ref ref) {
  static thread_local JsThreadAnswer lastYes;
  RunnerTable& table = runners();
  // Read before the lookup it would vouch for: a bump after this load makes
  // the answer stored below miss later, never hold over a changed table.
  // The one event that turns a yes into a no, the close of the env's runner
  // (its cleanup hook, or its wake function's finalizer), runs on that
  // env's JS thread, the only thread that can hold a yes for it: program
  // order, not this load's ordering, puts that bump before the next check.
  // Acquire pairs with the bump's release for the rest (a close seen from
  // another thread is seen with the table it left).
  const uint64_t epoch = table.epoch.load(std::memory_order_acquire);
  if (env != nullptr && lastYes.env == env && lastYes.ref == ref && lastYes.epoch == epoch) return true;
  const std::shared_ptr<JsThreadRunner> runner = forRecord(env, ref);
  if (runner == nullptr || !runner->onJsThread()) return false;
  // Only a yes is kept: the runner's JS thread never changes and a ref once
  // recorded stays recorded, so only the runner's close can undo it (an
  // attach only adds, and bumps all the same: a miss costs one lookup).
  lastYes = {env, ref, epoch};
  return true;
}

bool JsThreadRunner::onJsThread() const { return currentThreadId() == jsThreadId_; }

bool JsThreadRunner::mayUse(napi_env env) {
  const std::shared_ptr<JsThreadRunner> runner = find(env);
  return runner == nullptr || runner->onJsThread();
}

bool JsThreadRunner::owns(napi_ref ref) {
  MutexLock lock(mutex_);
  return refs_.count(ref) != 0;
}

bool JsThreadRunner::wakeLocked() {
  if (wakePending_) return true;
  if (napi_call_threadsafe_function(wake_, nullptr, napi_tsfn_nonblocking) != napi_ok) return false;
  wakePending_ = true;
  return true;
}

bool JsThreadRunner::enqueueLocked(Job job) {
  if (closed_ || !wakeLocked()) return false;
  queue_.push_back(std::move(job));
  return true;
}

bool JsThreadRunner::post(std::function<void(napi_env)> job) {
  Job bounded{std::move(job), true};
  MutexLock lock(mutex_);
  if (boundedJobs_ >= kMaxPostedJobs || !enqueueLocked(std::move(bounded))) return false;
  ++boundedJobs_;
  return true;
}

bool JsThreadRunner::postUnbounded(std::function<void(napi_env)> job) {
  MutexLock lock(mutex_);
  return enqueueLocked(Job{std::move(job), false});
}

void JsThreadRunner::runPending(const std::function<bool()>& stopBefore) {
  ZANTO_DCHECK_THREAD(onJsThread());
  std::deque<Job> batch;
  {
    MutexLock lock(mutex_);
    batch.swap(queue_);
    boundedJobs_ = 0;
  }
  size_t next = 0;
  for (; next < batch.size(); ++next) {
    // Asked with none of the runner's locks held: it may take the caller's.
    if (stopBefore && stopBefore()) break;
    bool closed = false;
    {
      MutexLock lock(mutex_);
      closed = closed_;
    }
    if (closed) break;
    napi_handle_scope scope = nullptr;
    const bool scoped = napi_open_handle_scope(env_, &scope) == napi_ok;
    try {
      batch[next].run(env_);
    } catch (...) {
      // A job reports through its own captures; nothing may unwind into Node.
    }
    if (scoped) napi_close_handle_scope(env_, scope);
  }
  if (next == batch.size()) return;
  // The jobs not run keep their place ahead of those posted meanwhile, and
  // a wake brings the JS thread back to them; once closed they are dropped
  // (their owners learn of the close through the hooks).
  MutexLock lock(mutex_);
  if (closed_) return;
  for (size_t i = next; i < batch.size(); ++i) boundedJobs_ += batch[i].bounded ? 1 : 0;
  queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(next)),
                std::make_move_iterator(batch.end()));
  // Refused only at teardown, whose close() drops these jobs.
  (void)wakeLocked();
}

bool JsThreadRunner::canRunJavaScript() {
  ZANTO_DCHECK_THREAD(onJsThread());
  bool pending = false;
  if (napi_is_exception_pending(env_, &pending) == napi_ok && pending) return false;
  if (probe_ == nullptr) return true;
  napi_value probe = nullptr;
  napi_value result = nullptr;
  if (napi_get_reference_value(env_, probe_, &probe) != napi_ok || probe == nullptr) return true;  // no telling: run
  // Its own `this`: the probe needs no other Node-API call.
  return napi_call_function(env_, probe, probe, 0, nullptr, &result) == napi_ok;
}

void JsThreadRunner::onWake(napi_env env, napi_value /*jsCallback*/, void* context, void* /*data*/) {
  if (env == nullptr) return;  // torn down: close() drops the jobs
  auto* runner = static_cast<JsThreadRunner*>(context);
  {
    MutexLock lock(runner->mutex_);
    runner->wakePending_ = false;
  }
  if (!runner->canRunJavaScript()) return;
  runner->runPending();
}

void JsThreadRunner::onFinalize(napi_env env, void* finalizeData, void* /*finalizeHint*/) {
  auto* keepAlive = static_cast<std::shared_ptr<JsThreadRunner>*>(finalizeData);
  JsThreadRunner* runner = keepAlive->get();
  if (runner->close(/*releaseWake=*/false) && env != nullptr) {
    // Finalized before the env's cleanup: the hook must not see a freed runner.
    napi_remove_env_cleanup_hook(env, onEnvCleanup, runner);
  }
  delete keepAlive;
}

void JsThreadRunner::onEnvCleanup(void* arg) { static_cast<JsThreadRunner*>(arg)->close(/*releaseWake=*/true); }

bool JsThreadRunner::close(bool releaseWake) {
  std::deque<Job> dropped;  // freed outside the runner's lock
  {
    MutexLock lock(mutex_);
    if (closed_) return false;
    closed_ = true;
    dropped.swap(queue_);
    boundedJobs_ = 0;
    // Under mutex_: no thread is inside napi_call_threadsafe_function now.
    // From the env's cleanup hook the env still takes calls: the probe goes too.
    if (releaseWake) {
      napi_release_threadsafe_function(wake_, napi_tsfn_abort);
      if (probe_ != nullptr) napi_delete_reference(env_, probe_);
      probe_ = nullptr;
    }
  }
  {
    RunnerTable& table = runners();
    MutexLock lock(table.mutex);
    auto it = table.byEnv.find(env_);
    if (it != table.byEnv.end() && it->second.get() == this) table.byEnv.erase(it);
    table.epoch.fetch_add(1, std::memory_order_release);
  }
  if (const EnvHooks* hooks = envHooks.load(std::memory_order_acquire); hooks != nullptr && hooks->closed != nullptr) {
    hooks->closed(serial_);
  }
  return true;
}

}  // namespace zanto
