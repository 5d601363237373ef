// The thread-safe call form's signature-independent part: the process's
// lanes, the driver's ports as Node-API, the clock and condition variables
// give them, and the delivery (callJs).
#include "zanto/bridge/thread_safe_call.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "zanto/bridge/bridge_log.h"
#include "zanto/bridge/call_driver.h"
#include "zanto/bridge/call_lane.h"
#include "zanto/bridge/call_timing.h"
#include "zanto/bridge/js_thread_runner.h"
#include "zanto/bridge/napi_chores.h"
#include "zanto/bridge/trace.h"

// 6. The delivery, JS thread only (below).
static void callJs(napi_env env, napi_value js_cb, void* context, void* data);

namespace zanto::detail {

namespace {

// ---- The process's lanes and their envs -----------------------------------

// Never destroyed: engine threads may be in a call while the process exits.
lane::Lanes& lanes() {
  static NeverDestroyed<lane::Lanes> all;
  return all.get();
}

std::atomic<size_t> callContexts{0};

lane::Ports& ports();

void envOpened(uint64_t serial, int jsThread) {
  lane::Lanes& all = lanes();
  MutexLock lock(all.mutex);
  all.envOpened(serial, jsThread);
}

void envClosed(uint64_t serial) {
  lane::Lanes& all = lanes();
  lane::Effects fx;
  {
    MutexLock lock(all.mutex);
    all.envClosed(serial, fx);
  }
  lane::carryOut(all, ports(), std::move(fx));
}

// The runners tell the lanes of their envs from the first one made.
// NOLINTNEXTLINE(cert-err58-cpp): set at load on purpose; a failure that early ends the process
const bool envHooksSet = (JsThreadRunner::setEnvHooks({envOpened, envClosed}), true);

// Frees a call's context, whoever ends it: a handed-off call queued to
// JavaScript gives its place under its env's cap back (`releasedUncalled`:
// freed uncalled, its env can no longer run JavaScript; counted in the
// teardown's one line, any other call leaves its own mark), and the call's
// trace span ends.
void freeContext(JsCallContext* ctx, bool releasedUncalled = false) noexcept {
  if (releasedUncalled && ctx->handedOffEnv == 0) {
    trace::mark("zanto dropped %s: its env was torn down", ctx->callbackName.c_str());
  }
  if (ctx->handedOffEnv != 0) {
    lane::Lanes& all = lanes();
    size_t pending = 0;
    {
      MutexLock lock(all.mutex);
      if (releasedUncalled) {
        all.releasedUncalled(ctx->handedOffEnv, ctx->handedOffBytes);
      } else {
        all.deliveredHandedOff(ctx->handedOffEnv, ctx->handedOffBytes);
      }
      pending = all.handedOffPending(ctx->handedOffEnv);
    }
    trace::count(static_cast<int64_t>(pending), "zanto pending hand-offs %p", static_cast<void*>(ctx->handedOffTo));
  }
  trace::finishAsync(ctx->traceId, "zanto call %s", ctx->callbackName.c_str());
  callContexts.fetch_sub(1, std::memory_order_relaxed);
  delete ctx;
}

// ---- One attempt, JS thread only --------------------------------------------

// 3. Validation: the global object (first attempt only), the reference and
// its type. Nothing when `func` is a function to call; else what comes next.
std::optional<lane::Attempt> validateOnJsThread(napi_env env, const JsFunction& fn, int attempt, napi_value& func) {
  napi_status status;
  if (attempt == 0) {
    napi_value global = nullptr;
    status = napi_get_global(env, &global);
    if (status != napi_ok) {
      JSFUNCTION_LOG(LOG_ERROR, "错误: 无法获取全局对象, status=%{public}d", status);
      return lane::Attempt::GaveUp;
    }
  }
  const bool lastAttempt = attempt == lane::kAttempts - 1;
  status = napi_get_reference_value(env, fn.funcRef, &func);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 无法获取回调函数引用, status=%{public}d, 重试次数=%{public}d", status, attempt);
    return lastAttempt ? lane::Attempt::GaveUp : lane::Attempt::RetryAfterFailedLookup;
  }
  napi_valuetype type = napi_undefined;
  status = napi_typeof(env, func, &type);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 回调函数类型检查失败, status=%{public}d, 重试次数=%{public}d", status, attempt);
    return lastAttempt ? lane::Attempt::GaveUp : lane::Attempt::RetryAfterFailedLookup;
  }
  if (type != napi_function) {
    JSFUNCTION_LOG(LOG_WARN, "警告: 回调函数类型为%{public}d而不是函数, 重试次数=%{public}d", type, attempt);
    if (!lastAttempt) return lane::Attempt::RetryAfterNotAFunction;
    JSFUNCTION_LOG(LOG_ERROR, "错误: 回调函数类型无效, 最终type=%{public}d", type);
    return lane::Attempt::GaveUp;
  }
  if (attempt > 0) JSFUNCTION_LOG(LOG_INFO, "回调函数获取成功，重试了%{public}d次", attempt);
  return std::nullopt;
}

// 4. Queueing: the resource name, a thread-safe function made for this one
// call, and the call itself, which hands `ctx` to callJs. On a failure the
// context is freed here.
lane::Attempt queueOnJsThread(napi_env env, const JsFunction& fn, napi_value func, std::unique_ptr<JsCallContext>& ctx,
                              lane::EnvId handedOffEnv, size_t textBytes) {
  auto failed = [&] {
    trace::mark("zanto dropped %s: queueing failed", textOrEmpty(fn.name));
    freeContext(ctx.release());
    return lane::Attempt::GaveUp;
  };
  napi_value workName = nullptr;
  napi_status status =
      napi_create_string_utf8(env, fn.name != nullptr ? fn.name : "unknown", NAPI_AUTO_LENGTH, &workName);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 创建workName失败, status=%{public}d", status);
    return failed();
  }
  status = napi_create_threadsafe_function(env, func, nullptr, workName, 1, 1, nullptr, nullptr, nullptr, callJs,
                                           &ctx->tsfn);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 创建线程安全函数失败, status=%{public}d", status);
    return failed();
  }
  napi_threadsafe_function tsfn = ctx->tsfn;
  napi_acquire_threadsafe_function(tsfn);
  // A handed-off call's place under the cap goes with its context from
  // here: back when callJs frees it, or below if it is never queued.
  ctx->handedOffEnv = handedOffEnv;
  ctx->handedOffBytes = textBytes;
  ctx->handedOffTo = env;
  JsCallContext* queued = ctx.release();
  status = napi_call_threadsafe_function(tsfn, queued, napi_tsfn_blocking);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 调用线程安全函数失败, status=%{public}d", status);
    trace::mark("zanto dropped %s: queueing failed", textOrEmpty(fn.name));
    freeContext(queued);  // never queued: nobody else will free it
    napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  }
  // Drop the count acquired above; callJs drops the initial one after the call,
  // which finalizes the function (on a queueing failure, this second release does).
  napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  return lane::Attempt::Queued;
}

// ---- The call, as the lanes and the ports see it ----------------------------

// One thread-safe call with what the bridge adds: the record, the
// arguments until queued, the caller's deadline, wake-up and trace spans.
class ThreadSafeCall final : public lane::Call {
 public:
  ThreadSafeCall(const JsFunction& fn, const lane::LaneName& lane, lane::EnvId env, Clock::time_point deadline,
                 std::unique_ptr<JsCallContext>&& ctx, size_t textBytes)
      : lane::Call(&lane, env, currentThreadId(), textBytes + (fn.name != nullptr ? std::strlen(fn.name) : 0)),
        fn_(fn),
        deadline_(deadline),
        ctx_(std::move(ctx)),
        waiting_("zanto lock wait %s", nameOrUnknown()) {}
  // A call never queued (dropped, given up before queueing) frees its
  // arguments here.
  ~ThreadSafeCall() override {
    if (ctx_ != nullptr) freeContext(ctx_.release());
  }

  const char* nameOrUnknown() const { return fn_.name != nullptr ? fn_.name : "unknown"; }

  // JS thread of the record's env: one attempt; `handedOff` counts the
  // queued call against its env's cap.
  lane::Attempt attempt(int attempt, bool handedOff) {
    napi_value func = nullptr;
    if (std::optional<lane::Attempt> failed = validateOnJsThread(fn_.env, fn_, attempt, func)) {
      if (*failed == lane::Attempt::GaveUp) trace::mark("zanto dropped %s: no function to call", nameOrUnknown());
      return *failed;
    }
    return queueOnJsThread(fn_.env, fn_, func, ctx_, handedOff ? env() : 0, textBytes());
  }

  // Caller's thread: the spans follow the acts the lanes give.
  void observe(const lane::Next& next) {
    if (next.act != lane::Act::Wait && !next.goes() && waiting_) {
      waiting_.finish();
      validating_.start("zanto validate %s", nameOrUnknown());
    }
    if (next.act == lane::Act::Hold || next.goes()) {
      waiting_.finish();
      validating_.finish();
    }
  }

  const JsFunction fn_;  // own copy: a handed-off call outlives the caller's
  const Clock::time_point deadline_;
  std::unique_ptr<JsCallContext> ctx_;  // used by whoever attempts the call (its stage says who)
  std::condition_variable wake_;        // the caller waits on it with the lanes' mutex
  trace::Span waiting_;                 // caller's thread only
  trace::Span validating_;
};

ThreadSafeCall& bridgeCall(lane::Call& call) { return static_cast<ThreadSafeCall&>(call); }

// The line of a call the lanes dropped; any thread, no lock held.
void sayDroppedLine(const char* name, lane::Drop drop, size_t countToSay) {
  switch (drop) {
    case lane::Drop::EmptyRecord:
      JSFUNCTION_LOG(LOG_ERROR, "错误: env 或 funcRef 无效");
      trace::mark("zanto dropped %s: no callback registered", name);
      return;
    case lane::Drop::NoJsThread:
      JSFUNCTION_LOG(LOG_ERROR, "错误: JS线程不可用, 调用已丢弃: %{public}s", name);
      trace::mark("zanto dropped %s: no JS thread", name);
      return;
    case lane::Drop::OverCap:
      JSFUNCTION_LOG(
          LOG_ERROR,
          "错误: 待送达的移交调用已达上限(%{public}d个, %{public}d字节), 调用已丢弃: %{public}s, 累计丢弃=%{public}d",
          static_cast<int>(lane::kMaxHandedOffCalls), static_cast<int>(lane::kMaxHandedOffTextBytes), name,
          static_cast<int>(countToSay));
      trace::mark("zanto dropped %s: hand-off cap reached", name);
      return;
    case lane::Drop::None:
      return;
  }
}

class BridgePorts final : public lane::Ports {
 public:
  bool wait(lane::Lanes& all, lane::Call& call, const lane::Next& wait) override ZANTO_REQUIRES(all.mutex) {
    ThreadSafeCall& self = bridgeCall(call);
    const Clock::time_point deadline = wait.untimed ? Clock::time_point::max() : self.deadline_;
    auto mayAct = [&]() ZANTO_REQUIRES(all.mutex) { return all.callerMayAct(call); };
    if (wait.serve.empty()) return all.mutex.awaitWithDeadline(self.wake_, mayAct, deadline);
    // The caller is a JS thread: it runs the jobs of every env it hosts
    // meanwhile (the holder may wait for exactly those), asked before each
    // job whether it may act or its time is up.
    auto stopBefore = [&]() ZANTO_EXCLUDES(all.mutex) {
      if (Clock::now() >= deadline) return true;
      MutexLock lock(all.mutex);
      return mayAct();
    };
    while (!mayAct() && Clock::now() < deadline) {
      all.mutex.unlock();
      for (lane::EnvId env : wait.serve) {
        try {
          if (const std::shared_ptr<JsThreadRunner> runner = JsThreadRunner::findBySerial(env)) {
            runner->runPending(stopBefore);
          }
        } catch (...) {
          // Out of memory for a pass: the wait goes on without it.
        }
      }
      all.mutex.lock();
      if (mayAct()) break;
      (void)all.mutex.awaitWithDeadline(self.wake_, mayAct,
                                        std::min(deadline, Clock::now() + CallTiming::kPumpInterval));
    }
    return mayAct();
  }

  bool post(lane::EnvId env) override {
    try {
      const std::shared_ptr<JsThreadRunner> runner = JsThreadRunner::findBySerial(env);
      return runner != nullptr && runner->postUnbounded([env](napi_env) { lane::runJob(lanes(), ports(), env); });
    } catch (...) {
      return false;  // out of memory: as refused
    }
  }

  lane::Attempt attempt(lane::Call& call, int attempt, bool handedOff) override {
    try {
      return bridgeCall(call).attempt(attempt, handedOff);
    } catch (...) {
      // Nothing here allocates but the trace's names: given up, said nowhere else.
      return lane::Attempt::GaveUp;
    }
  }

  void pause(lane::Attempt failure) override {
    std::this_thread::sleep_for(failure == lane::Attempt::RetryAfterFailedLookup ? CallTiming::kPauseAfterFailedLookup
                                                                                 : CallTiming::kPauseAfterNotAFunction);
  }

  void hold(lane::Call& call) override {
    trace::Span holding("zanto hold %s", bridgeCall(call).nameOrUnknown());
    std::this_thread::sleep_for(CallTiming::hold());
  }

  void wake(lane::Call& call) override { bridgeCall(call).wake_.notify_all(); }

  void sayGone(lane::Call& call, const lane::Next& goes) override {
    ThreadSafeCall& self = bridgeCall(call);
    if (goes.act == lane::Act::Done) {
      // A call that gave up said so in its attempt; a queued one says nothing.
      if (goes.stage == lane::Stage::Dropped) sayDroppedLine(self.nameOrUnknown(), goes.drop, goes.countToSay);
      return;
    }
    JSFUNCTION_LOG(
        LOG_WARN, "警告: JS线程%{public}d毫秒内未响应, 调用已移交JS线程, 稍后送达: %{public}s, 待送达=%{public}d",
        static_cast<int>(CallTiming::waitLimit().count()), self.nameOrUnknown(), static_cast<int>(goes.countToSay));
    trace::mark("zanto handed off %s", self.nameOrUnknown());
    trace::count(static_cast<int64_t>(goes.countToSay), "zanto pending hand-offs %p", static_cast<void*>(self.fn_.env));
  }

  void sayDropped(lane::Call& call, const lane::CallView& view) override {
    sayDroppedLine(bridgeCall(call).nameOrUnknown(), view.drop, view.countToSay);
  }

  void sayReleased(size_t count) override {
    // Said once for all of them: the calls still in line are released
    // when their turn comes, those queued to JavaScript already are freed
    // by Node-API's teardown, none called.
    JSFUNCTION_LOG(LOG_ERROR, "错误: JS环境已销毁, %{public}d个移交的调用未送达即释放", static_cast<int>(count));
    trace::mark("zanto dropped %zu handed-off calls: their env was torn down", count);
  }

  void handOffsPending(lane::Call& call, size_t pending) override {
    trace::count(static_cast<int64_t>(pending), "zanto pending hand-offs %p",
                 static_cast<void*>(bridgeCall(call).fn_.env));
  }

  void observe(lane::Call& call, const lane::Next& next) override { bridgeCall(call).observe(next); }
};

lane::Ports& ports() {
  static NeverDestroyed<BridgePorts> bridge;
  return bridge.get();
}

}  // namespace

void runThreadSafeCall(const JsFunction& fn, const lane::LaneName& lane, int64_t deadlineNs, JsCallContext* taken,
                       size_t textBytes) noexcept {
  (void)envHooksSet;
  std::unique_ptr<JsCallContext> ctx(taken);
  const Clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
  callContexts.fetch_add(1, std::memory_order_relaxed);
  try {
    // The call's async span begins before its thread-safe span, which a
    // capture's reader pairs it with.
    ctx->callbackName = textOrEmpty(fn.name);
    if (trace::on()) ctx->traceId = trace::startAsync("zanto call %s", ctx->callbackName.c_str());
  } catch (const std::exception&) {
    // No name for the span or the error lines: the call goes on untraced.
  }
  trace::Span span("zanto thread-safe %s", textOrEmpty(fn.name));
  try {
    // Where the call goes: no env (nothing registered), an env without a
    // live runner (never readied, or torn down), or the runner's env.
    lane::EnvId env = 0;
    if (fn.env != nullptr && fn.funcRef != nullptr) {
      const std::shared_ptr<JsThreadRunner> runner = JsThreadRunner::forRecord(fn.env, fn.funcRef);
      env = runner != nullptr ? runner->serial() : lane::kNoEnvOpen;
    }
    auto call = std::make_shared<ThreadSafeCall>(fn, lane, env, deadline, std::move(ctx), textBytes);
    lane::runCall(lanes(), ports(), std::move(call));
  } catch (const std::exception& e) {
    // Out of memory before the call entered the lanes: it was never made.
    JSFUNCTION_LOG(LOG_ERROR, "错误: %{public}s 调用失败: %{public}s", textOrEmpty(fn.name), e.what());
    if (ctx != nullptr) freeContext(ctx.release());
  }
}

}  // namespace zanto::detail

size_t zanto::liveCallContexts() { return detail::callContexts.load(std::memory_order_relaxed); }

// 6. The delivery, JS thread only. Calls js_cb with the global object as
// `this` and the context's arguments, releases the thread-safe function
// (finalizing it) and frees the context on every path. With a null env (the
// env is being torn down) it only frees; in an env that can no longer run
// JavaScript (a worker that called process.exit(), or was terminated, with
// calls still queued) it calls nothing and leaves the engine's pending
// exception as it is. A callback that threw is said and its exception
// cleared; one in which the env began to stop is said as such, and what the
// engine stops the env with stays pending.
static void callJs(napi_env env, napi_value js_cb, void* /*context*/, void* data) {
  using zanto::detail::freeContext;
  auto* ctx = static_cast<JsCallContext*>(data);
  if (ctx == nullptr) return;
  if (env == nullptr) {
    freeContext(ctx, /*releasedUncalled=*/true);
    return;
  }
  bool releasedUncalled = false;
  try {
    // No runner: its env's cleanup ran already (some engines deliver queued
    // calls after it).
    const std::shared_ptr<zanto::JsThreadRunner> runner = zanto::JsThreadRunner::find(env);
    napi_value global = nullptr;
    napi_status globalStatus = napi_ok;
    if (runner == nullptr || !runner->canRunJavaScript()) {
      releasedUncalled = true;
    } else if (globalStatus = napi_get_global(env, &global); globalStatus != napi_ok) {
      JSFUNCTION_LOG(LOG_ERROR, "获取全局对象失败, status=%{public}d", globalStatus);
      zanto::trace::mark("zanto dropped %s: no global object", ctx->callbackName.c_str());
    } else if (!ctx->argConverter) {
      JSFUNCTION_LOG(LOG_ERROR, "参数转换函数为空");
      zanto::trace::mark("zanto dropped %s: no argument converter", ctx->callbackName.c_str());
    } else {
      std::vector<napi_value> argv(ctx->argc, nullptr);
      ctx->argConverter(env, argv.data());
      if (!zanto::fillMissingArguments(env, argv.data(), ctx->argc, zanto::PendingException::clear)) {
        JSFUNCTION_LOG(LOG_ERROR, "错误: 参数转换失败, 调用已丢弃");
        zanto::trace::mark("zanto dropped %s: arguments not convertible", ctx->callbackName.c_str());
      } else {
        napi_value result = nullptr;
        zanto::trace::Span calling("zanto callback %s", ctx->callbackName.c_str());
        const napi_status status = napi_call_function(env, global, js_cb, ctx->argc, argv.data(), &result);
        calling.finish();
        if (status != napi_ok) {
          napi_value thrown = nullptr;
          const auto runsJavaScript = [&runner] { return runner->canRunJavaScript(); };
          switch (zanto::settleFailedCall(env, runsJavaScript, &thrown)) {
            case zanto::FailedCall::stopped:
              JSFUNCTION_LOG(LOG_INFO, "JS环境在回调中停止, status=%{public}d", status);
              zanto::trace::mark("zanto env stopped in %s", ctx->callbackName.c_str());
              break;
            case zanto::FailedCall::threw:
            case zanto::FailedCall::failed:
              JSFUNCTION_LOG(LOG_ERROR, "JS函数调用失败, status=%{public}d", status);
              if (thrown != nullptr) {
                const std::string what = zanto::describeThrown(env, thrown, runsJavaScript);
                JSFUNCTION_LOG(LOG_ERROR, "错误: JS回调抛出异常: %{public}s: %{public}s",
                               ctx->callbackName.empty() ? "unknown" : ctx->callbackName.c_str(), what.c_str());
              }
              break;
          }
        }
      }
    }
  } catch (const std::exception& e) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 回调参数准备失败: %{public}s", e.what());
    zanto::trace::mark("zanto dropped %s: %s", ctx->callbackName.c_str(), e.what());
  }
  if (ctx->tsfn != nullptr) napi_release_threadsafe_function(ctx->tsfn, napi_tsfn_release);
  freeContext(ctx, releasedUncalled);
}
