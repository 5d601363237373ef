#include "vorn_producer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zanto/bridge/js_thread_runner.h"
#include "zanto/bridge/process.h"
#include "zanto/bridge/trace.h"
#include "zanto/vornnapi/vorn_log.h"
#include "zanto/vornnapi/vorn_napi.h"

namespace vorn_producer {

namespace {

#define PRODUCER_LOG(level, fmt, ...) VORN_LOG(level, "VornProducer", fmt, ##__VA_ARGS__)

// The envs that producers reached and that still exist. Thread-safe
// functions of a torn-down env are freed, so tasks only call them through
// this gate. An env is in the set exactly while its cleanup hook is added:
// Node-API refuses (aborts on) adding the same hook twice.
struct EnvGate {
  std::mutex mutex;
  std::unordered_set<napi_env> liveEnvs;
};

EnvGate& gate() {
  static EnvGate* const instance = new EnvGate;  // never destroyed: the worker may use it at exit
  return *instance;
}

void closeGate(void* envOfHook) {
  std::lock_guard<std::mutex> lock(gate().mutex);
  gate().liveEnvs.erase(static_cast<napi_env>(envOfHook));
}

// Calls queued and not yet freed: each holds its context (arguments, its
// thread-safe function) until the worker is done with it and Node-API has
// finalized that function. Past kMaxCallsInFlight a call is refused.
std::atomic<size_t> callsInFlight{0};

// One call's count in callsInFlight, given back when its context is freed.
class InFlightSlot {
 public:
  // Any thread. Takes a slot; check taken() before use.
  InFlightSlot() : taken_(callsInFlight.fetch_add(1) < kMaxCallsInFlight) {
    if (!taken_) callsInFlight.fetch_sub(1);
  }
  ~InFlightSlot() {
    if (taken_) callsInFlight.fetch_sub(1);
  }
  InFlightSlot(const InFlightSlot&) = delete;
  InFlightSlot& operator=(const InFlightSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  const bool taken_;
};

void releaseContext(napi_env /*env*/, void* finalizeData, void* /*hint*/) {
  delete static_cast<std::shared_ptr<VornThreadSafeContext>*>(finalizeData);
}

// JS thread. Creates the call's thread-safe function; it keeps the context
// alive until Node-API finalizes it, after callJsCallBack released it.
bool createThreadSafeFunction(napi_env env, const VornFunction& function,
                              const std::shared_ptr<VornThreadSafeContext>& context) {
  napi_value jsFunction = nullptr;
  napi_value resourceName = nullptr;
  if (napi_get_reference_value(env, function.funcRef, &jsFunction) != napi_ok || jsFunction == nullptr ||
      napi_create_string_utf8(env, context->name.c_str(), NAPI_AUTO_LENGTH, &resourceName) != napi_ok) {
    return false;
  }
  auto* keepAlive = new std::shared_ptr<VornThreadSafeContext>(context);
  if (napi_create_threadsafe_function(env, jsFunction, nullptr, resourceName, 0, 1, keepAlive, releaseContext, nullptr,
                                      VornNapi::callJsCallBack, &context->tsfn) != napi_ok) {
    delete keepAlive;
    return false;
  }
  return true;
}

// JS thread. Makes the call's thread-safe function, then queues the call
// (trace span "vorn hand to worker <name>").
bool createAndPush(napi_env env, const VornFunction& function, std::shared_ptr<VornThreadSafeContext> context) {
  zanto::trace::Span span("vorn hand to worker %s", context->name.c_str());
  if (!createThreadSafeFunction(env, function, context)) {
    PRODUCER_LOG(LOG_ERROR, "dropped %{public}s: no thread-safe function", context->name.c_str());
    return false;
  }
  VornNapi::Access access;
  if (!access) return false;  // the dispatcher is being destroyed: the call is dropped
  VornNapi& vorn = VornNapi::getInstance();
  {
    std::lock_guard<std::mutex> lock(vorn.queueMutex);
    vorn.taskQueue.push(std::move(context));
  }
  vorn.queueCondition.notify_one();
  return true;
}

// Bounds the worker's waits for completionSemaphore. The worker waits with
// acquire(), a futex wait on libstdc++ and libc++ alike that wakes as soon as
// the callback releases it; a timed wait (try_acquire_for) would poll on
// libc++ with a sleep that grows with the time already waited. A watch thread
// keeps the deadline instead: when it passes with the wait still armed, it
// releases the semaphore itself and marks that wait as fired.
class CompletionWatch {
 public:
  // Worker thread. Arms the watch for one wait ending at `deadline` (the
  // worker waits for one call at a time); returns the wait's ticket. Throws
  // std::system_error when the watch thread cannot be started.
  uint64_t arm(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      std::thread(&CompletionWatch::run, this).detach();  // lives as long as the process, as the watch does
      started_ = true;
    }
    armed_ = ++lastTicket_;
    deadline_ = deadline;
    // A watch asleep until an earlier deadline wakes then and sleeps on to
    // this one: only an idle watch, or one asleep past this deadline, needs
    // waking, so a steady stream of calls costs it one wake-up per
    // deadline's length, not one per call.
    if (idle_ || deadline < sleepingUntil_) wake_.notify_one();
    return armed_;
  }

  // Worker thread. Disarms the wait `ticket`; true when its deadline passed
  // first (the watch released the semaphore for it).
  bool disarm(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (armed_ == ticket) armed_ = 0;
    return fired_ == ticket;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      idle_ = armed_ == 0;
      if (idle_) {
        wake_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < deadline_) {
        sleepingUntil_ = deadline_;
        wake_.wait_until(lock, sleepingUntil_);  // a timed wait on a condition variable does not poll
        continue;
      }
      fired_ = std::exchange(armed_, 0);
      VornNapi::Access access;
      if (access) VornNapi::getInstance().completionSemaphore.release();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool idle_ = false;
  uint64_t lastTicket_ = 0;
  uint64_t armed_ = 0;                                     // the wait the watch keeps, 0 for none
  uint64_t fired_ = 0;                                     // the last wait whose deadline passed
  std::chrono::steady_clock::time_point deadline_{};       // the armed wait's
  std::chrono::steady_clock::time_point sleepingUntil_{};  // the watch's own, while not idle
};

CompletionWatch& completionWatch() {
  static CompletionWatch* const instance =
      new CompletionWatch;  // never destroyed: its thread outlives exit's destructors
  return *instance;
}

// Releases of completionSemaphore that calls given up on still owe, and
// the envs those calls were made for.
struct OwedReleases {
  unsigned count = 0;
  std::unordered_set<napi_env> envs;

  // A permit left over paid one of them.
  void paid() {
    if (count > 0 && --count == 0) envs.clear();
  }
};

// Worker thread: delivers the call, made for `env`, and waits (bounded) for
// its completion; true once the callback reported back. The worker outlives
// no field it uses here: destruction joins it before they go.
bool deliver(VornThreadSafeContext* context, napi_env env) {
  VornNapi& vorn = VornNapi::getInstance();
  // Every call the worker gave up on still releases completionSemaphore
  // once, when it ends, whichever env it was made for: the next call counts
  // as done only after those releases and its own, or a late answer would
  // pass for the next call's and the worker would run ahead of the JS
  // thread. Only a gone env's calls may never end: once one of the envs
  // owing is gone, nothing is owed any more.
  static OwedReleases owed;  // the worker's alone
  {
    std::lock_guard<std::mutex> lock(gate().mutex);
    if (std::any_of(owed.envs.begin(), owed.envs.end(),
                    [](napi_env debtor) { return gate().liveEnvs.count(debtor) == 0; })) {
      owed = {};
    }
    while (vorn.completionSemaphore.try_acquire()) owed.paid();  // the initial permit, or a late call's
    if (gate().liveEnvs.count(env) == 0) {
      PRODUCER_LOG(LOG_WARN, "dropped %{public}s: the JS environment is gone", context->name.c_str());
      return false;
    }
    if (napi_call_threadsafe_function(context->tsfn, context, napi_tsfn_nonblocking) != napi_ok) {
      PRODUCER_LOG(LOG_ERROR, "dropped %{public}s: the call could not be queued", context->name.c_str());
      return false;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kVornCompletionWait;
  for (unsigned releases = owed.count + 1; releases > 0; --releases) {
    if (!vornAwaitCompletion(deadline)) {
      // Still to come: this call's release and the ones before it. Should
      // the wait have taken a call's release rather than the watch's, the
      // watch's is left over, and dropping it pays the one too many.
      owed.count = releases;
      owed.envs.insert(env);
      PRODUCER_LOG(LOG_WARN, "gave up waiting for %{public}s", context->name.c_str());
      return false;
    }
  }
  owed = {};
  return true;
}

}  // namespace

bool vornAwaitCompletion(std::chrono::steady_clock::time_point deadline) {
  VornNapi& vorn = VornNapi::getInstance();
  // Destruction (or a forked child, which has no worker and no watch) sets
  // stopFlag before its release: a permit dropped before this wait cannot
  // have been that release unless stopFlag reads true here.
  if (vorn.stopFlag) return false;
  uint64_t ticket = 0;
  try {
    ticket = completionWatch().arm(deadline);
  } catch (const std::system_error&) {
    // No watch thread: wait in slices, late on libc++ but bounded all the same.
    while (!vorn.completionSemaphore.try_acquire_for(std::chrono::milliseconds(20))) {
      if (vorn.stopFlag || std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }
  // Released by the callback, by the watch at the deadline, or by the
  // dispatcher's destruction (stopFlag set first).
  vorn.completionSemaphore.acquire();
  const bool timedOut = completionWatch().disarm(ticket);
  return !timedOut && !vorn.stopFlag;
}

void vornAttach(napi_env env) {
  VornNapi::getInstance().initEnvironment(env);
  (void)zanto::JsThreadRunner::attach(env);  // refused: its calls report it as they fail
  std::lock_guard<std::mutex> lock(gate().mutex);
  // A repeated attach (the same env again, after another one) only records.
  if (gate().liveEnvs.insert(env).second) napi_add_env_cleanup_hook(env, closeGate, env);
}

bool vornQueueCall(const std::string& name, std::vector<VornArg> args, bool emptyConverter) {
  zanto::trace::Span span("vorn queue %s", name.c_str());
  VornNapi& vorn = VornNapi::getInstance();
  napi_env env = vorn.getCurrentEnv();
  VornFunction function = vorn.getJsFunction(name);
  if (env == nullptr || !function.isValid()) return false;

  auto slot = std::make_shared<InFlightSlot>();
  if (!slot->taken()) {
    PRODUCER_LOG(LOG_ERROR, "dropped %{public}s: %{public}d calls already in flight", name.c_str(),
                 static_cast<int>(kMaxCallsInFlight));
    return false;
  }
  auto context = std::make_shared<VornThreadSafeContext>();
  context->name = name;
  context->argc = args.size();
  if (!emptyConverter) {
    context->argConverter = [args = std::move(args)](napi_env jsEnv, napi_value* argv) {
      for (size_t i = 0; i < args.size(); ++i) {
        argv[i] = std::visit([jsEnv](const auto& value) { return VornNapiValueConverter::ToNapiValue(jsEnv, value); },
                             args[i]);
      }
    };
  }
  context->task = [raw = context.get(), env, slot] { deliver(raw, env); };

  // The thread-safe function is made on the JS thread: in place when already
  // there, else posted to the env's JS-thread runner, which then queues the
  // call (posted jobs keep their order, so calls stay in FIFO order).
  if (vorn.isMainThread()) return createAndPush(env, function, context);
  auto runner = zanto::JsThreadRunner::find(env);
  return runner != nullptr &&
         runner->post([function, context](napi_env jsEnv) { createAndPush(jsEnv, function, context); });
}

}  // namespace vorn_producer
