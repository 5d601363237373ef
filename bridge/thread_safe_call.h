// The thread-safe call form, in the order one call runs, top to bottom:
//
//   1. argument capture      calling thread (callThreadSafe)
//   2. the call's context    calling thread
//   3. its place             the lanes (call_lane.h): behind its thread's own
//                            handed-off call, then in its signature's line
//   4. validation attempts   JS thread (ThreadSafeCall::attemptNext), up to
//                            kValidationAttempts; the waiting caller pauses
//                            between them
//   5. queueing              JS thread: a thread-safe function for this call
//   6. the hold              calling thread, CallTiming::hold()
//   7. callJs                JS thread: the delivery
//
// The calling thread waits on its own call (ThreadSafeCall::run) until the
// lanes let it act, or its deadline (CallTiming::waitLimit() from the
// moment it was made). A call whose time is up before an attempt runs is
// handed off: the caller returns, the call keeps its place, and the JS
// thread carries it on when it gets to it, with the same steps and lines,
// without the hold or the pauses. Handed-off calls are capped per env; past
// the cap a call is dropped, said on HiLog.
// Included by js_function-inl.h, after JsFunction.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge_log.h"
#include "call_lane.h"
#include "call_timing.h"
#include "js_function.h"
#include "js_thread_runner.h"
#include "process.h"
#include "trace.h"
#include "zanto/napi/napi_value_converter.h"
#include "zanto/napi_chores.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

// Step 8, defined at the end: the call-JS callback of every per-call
// thread-safe function.
inline void callJs(napi_env env, napi_value js_cb, void* context, void* data);


namespace zanto::detail {

// How many validation attempts a call gets (the pauses between them and
// the hold after queueing are CallTiming's).
inline constexpr int kValidationAttempts = 3;

// 1. Argument capture. The arguments are kept until the JS thread converts
// them: texts are copied, so the caller may free them as soon as the call
// returns.
// textBytes: what the kept copy of a text costs, counted against the env's
// cap when the call is handed off.
template <typename T>
struct Captured {
  using type = T;
  static T keep(T value) { return value; }
  static size_t textBytes(const T& /*value*/) { return 0; }
};
template <>
struct Captured<const char*> {
  using type = std::string;
  static std::string keep(const char* text) { return textOrEmpty(text); }
  static size_t textBytes(const char* text) { return std::strlen(textOrEmpty(text)); }
};
template <>
struct Captured<std::string> {
  using type = std::string;
  static std::string keep(std::string text) { return text; }
  static size_t textBytes(const std::string& text) { return text.size(); }
};
template <>
struct Captured<char*> : Captured<const char*> {};

template <typename... Args>
std::function<void(napi_env, napi_value*)> makeArgConverter(Args... args) {
  return [kept = std::make_tuple(Captured<Args>::keep(args)...)](napi_env env, napi_value* argv) {
    std::apply(
        [env, argv](const auto&... values) {
          size_t i = 0;
          ((argv[i++] = NapiValueConverter::ToNapiValue(env, values)), ...);
        },
        kept);
  };
}

}  // namespace zanto::detail

// 2. The call's context: what the JS thread needs to deliver the call.
struct JsCallContext {
  size_t argc = 0;
  napi_threadsafe_function tsfn = nullptr;
  // Given the JS thread's env and room for argc values, fills in the arguments.
  std::function<void(napi_env, napi_value*)> argConverter;
  // A handed-off call queued to JavaScript holds its place under its env's
  // cap until its context goes (set once queued; 0 otherwise).
  zanto::lane::EnvId handedOffEnv = 0;
  size_t handedOffBytes = 0;
  napi_env handedOffTo = nullptr;  // names the trace's counter of its env's pending hand-offs
  // The call's async trace span ("zanto call <callback>"), 0 when not
  // tracing: it ends when the context goes, delivered or not.
  int32_t traceId = 0;
  std::string traceCallback;

  // Counted, so tests can tell that every call's context was freed.
  JsCallContext() { zanto::detail::noteCallContextMade(); }
  ~JsCallContext() {
    if (handedOffEnv != 0) {
      zanto::lane::Lanes& lanes = zanto::detail::lanes();
      size_t pending = 0;
      {
        zanto::MutexLock lock(lanes.mutex);
        lanes.deliveredHandedOff(handedOffEnv, handedOffBytes);
        pending = lanes.handedOffPending(handedOffEnv);
      }
      zanto::trace::count(static_cast<int64_t>(pending), "zanto pending hand-offs %p", static_cast<void*>(handedOffTo));
    }
    zanto::trace::finishAsync(traceId, "zanto call %s", traceCallback.c_str());
    zanto::detail::noteCallContextFreed();
  }
  JsCallContext(const JsCallContext&) = delete;
  JsCallContext& operator=(const JsCallContext&) = delete;
};

namespace zanto::detail {

// What one attempt on the JS thread found.
using AttemptResult = lane::Attempt;

// 3. One validation attempt, JS thread only: the global object (first
// attempt only), the reference and its type. Nothing when `func` is a
// function to call; else what the calling thread does next.
inline std::optional<AttemptResult> validateOnJsThread(napi_env env, const JsFunction& fn, int attempt,
                                                       napi_value& func) {
  napi_status status;
  if (attempt == 0) {
    napi_value global = nullptr;
    status = napi_get_global(env, &global);
    if (status != napi_ok) {
      JSFUNCTION_LOG(LOG_ERROR, "错误: 无法获取全局对象, status=%{public}d", status);
      return AttemptResult::GaveUp;
    }
  }
  const bool lastAttempt = attempt == kValidationAttempts - 1;
  status = napi_get_reference_value(env, fn.funcRef, &func);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 无法获取回调函数引用, status=%{public}d, 重试次数=%{public}d", status, attempt);
    return lastAttempt ? AttemptResult::GaveUp : AttemptResult::RetryAfterFailedLookup;
  }
  napi_valuetype type = napi_undefined;
  status = napi_typeof(env, func, &type);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 回调函数类型检查失败, status=%{public}d, 重试次数=%{public}d", status, attempt);
    return lastAttempt ? AttemptResult::GaveUp : AttemptResult::RetryAfterFailedLookup;
  }
  if (type != napi_function) {
    JSFUNCTION_LOG(LOG_WARN, "警告: 回调函数类型为%{public}d而不是函数, 重试次数=%{public}d", type, attempt);
    if (!lastAttempt) return AttemptResult::RetryAfterNotAFunction;
    JSFUNCTION_LOG(LOG_ERROR, "错误: 回调函数类型无效, 最终type=%{public}d", type);
    return AttemptResult::GaveUp;
  }
  if (attempt > 0) JSFUNCTION_LOG(LOG_INFO, "回调函数获取成功，重试了%{public}d次", attempt);
  return std::nullopt;
}

// 4. Queueing, JS thread only: the resource name, a thread-safe function
// made for this one call, and the call itself, which hands `ctx` to callJs.
// On a failure the context is freed here.
inline AttemptResult queueOnJsThread(napi_env env, const JsFunction& fn, napi_value func,
                                     std::unique_ptr<JsCallContext>& ctx, lane::EnvId handedOffEnv, size_t textBytes) {
  napi_value workName = nullptr;
  napi_status status =
      napi_create_string_utf8(env, fn.name != nullptr ? fn.name : "unknown", NAPI_AUTO_LENGTH, &workName);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 创建workName失败, status=%{public}d", status);
    trace::mark("zanto dropped %s: queueing failed", textOrEmpty(fn.name));
    ctx.reset();
    return AttemptResult::GaveUp;
  }
  status = napi_create_threadsafe_function(env, func, nullptr, workName, 1, 1, nullptr, nullptr, nullptr, callJs,
                                           &ctx->tsfn);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 创建线程安全函数失败, status=%{public}d", status);
    trace::mark("zanto dropped %s: queueing failed", textOrEmpty(fn.name));
    ctx.reset();
    return AttemptResult::GaveUp;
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
    delete queued;  // never queued: nobody else will free it
    napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  }
  // Drop the count acquired above; callJs drops the initial one after the call,
  // which finalizes the function (on a queueing failure, this second release does).
  napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  return AttemptResult::Queued;
}

// Steps 5 and 6 as one attempt, JS thread only. `handedOffEnv`: the env
// whose cap the call counts against once queued (0: its caller waits).
inline AttemptResult attemptOnJsThread(napi_env env, const JsFunction& fn, int attempt,
                                       std::unique_ptr<JsCallContext>& ctx, lane::EnvId handedOffEnv, size_t textBytes) {
  napi_value func = nullptr;
  if (std::optional<AttemptResult> failed = validateOnJsThread(env, fn, attempt, func)) {
    if (*failed == AttemptResult::GaveUp) trace::mark("zanto dropped %s: no function to call", textOrEmpty(fn.name));
    return *failed;
  }
  return queueOnJsThread(env, fn, func, ctx, handedOffEnv, textBytes);
}

// 7. The pause before the next attempt, on the waiting caller's thread.
inline void pauseBeforeRetry(AttemptResult result) {
  std::this_thread::sleep_for(result == AttemptResult::RetryAfterFailedLookup ? CallTiming::kPauseAfterFailedLookup
                                                                             : CallTiming::kPauseAfterNotAFunction);
}

// One thread-safe call as the lanes see it, with what the bridge adds: the
// record, the arguments until queued, and the caller's wake-up.
class ThreadSafeCall final : public lane::Call {
 public:
  ThreadSafeCall(const JsFunction& fn, lane::Lane& lane, lane::EnvId env, bool madeOnJsThread, bool madeOnItsJsThread,
                 std::unique_ptr<JsCallContext> ctx, size_t textBytes)
      : lane::Call(lane, env, currentThreadId(), madeOnJsThread, madeOnItsJsThread,
                   textBytes + (fn.name != nullptr ? std::strlen(fn.name) : 0)),
        fn_(fn),
        ctx_(std::move(ctx)) {}

  // Calling thread. Steps 3 to 7: returns by the deadline (plus what an
  // attempt under way, a pause and the hold take), the call queued, failed
  // or handed off, each said on HiLog.
  void run(Clock::time_point deadline);
  // JS thread of `env`: the next call posted to it, attempted until it is
  // queued, gives up, or its waiting caller must pause. Never throws.
  static void attemptNext(napi_env env, lane::EnvId id) noexcept;

  const char* nameOrUnknown() const { return fn_.name != nullptr ? fn_.name : "unknown"; }
  // The line of a call the lanes dropped; any thread, no lock held.
  void sayDropped(const lane::CallView& view) const;

 private:
  // Wakes the caller only for a stage it acts on: one it waits through
  // (Posted, an attempt on the JS thread) would wake it just to sleep again,
  // a wake-up the JS thread pays for on every call.
  void changed(const lane::CallView& now) override {
    if (now.callerMayAct() || (wakeOnTurn_ && now.stage >= lane::Stage::Posted)) wake_.notify_all();
  }
  // Calling thread, lanes' mutex held: waits until the caller may act, or
  // the deadline; a caller that is some env's JS thread runs that env's
  // jobs meanwhile (the holder may wait for exactly those). Returns
  // whether it may act.
  // `orTurn`: also when its turn came (for the trace's spans).
  bool awaitTurn(lane::Lanes& lanes, const std::shared_ptr<JsThreadRunner>& callersRunner, Clock::time_point deadline,
                 bool orTurn) ZANTO_REQUIRES(lanes.mutex);

  const JsFunction fn_;                  // own copy: a handed-off call outlives the caller's
  std::unique_ptr<JsCallContext> ctx_;   // used by whoever attempts the call (its stage says who)
  AttemptResult lastResult_ = AttemptResult::Queued;  // under the lanes' mutex: which pause comes next
  bool wakeOnTurn_ = false;  // under the lanes' mutex: the caller's wait also ends when its turn comes
  std::condition_variable wake_;
};

inline void carryOut(const lane::Effects& fx) noexcept {
  for (lane::EnvId id : fx.posts) {
    const std::shared_ptr<JsThreadRunner> runner = JsThreadRunner::findByLaneEnv(id);
    bool posted = false;
    try {
      posted = runner != nullptr && runner->postCallJob([id](napi_env env) { ThreadSafeCall::attemptNext(env, id); });
    } catch (...) {
    }
    if (posted) continue;
    // No job will take the call: it is dropped, said by its caller if it
    // waits, else here (a closed env said its teardown line already).
    lane::Effects more;
    std::shared_ptr<lane::Call> dropped;
    lane::CallView view{};
    {
      lane::Lanes& lanes = detail::lanes();
      MutexLock lock(lanes.mutex);
      dropped = lanes.postRefused(id, more);
      if (dropped != nullptr) view = lanes.view(*dropped);
    }
    if (dropped != nullptr && !view.callerWaits) static_cast<ThreadSafeCall&>(*dropped).sayDropped(view);
    carryOut(more);
  }
  if (fx.releasedAtTeardown > 0) {
    // Said once for all of them: the calls still in line are released
    // when their turn comes, those queued to JavaScript already are freed
    // by Node-API's teardown, none called.
    JSFUNCTION_LOG(LOG_ERROR, "错误: JS环境已销毁, %{public}d个移交的调用未送达即释放",
                   static_cast<int>(fx.releasedAtTeardown));
    trace::mark("zanto dropped %zu handed-off calls: their env was torn down", fx.releasedAtTeardown);
  }
}

inline void ThreadSafeCall::sayDropped(const lane::CallView& view) const {
  const char* name = nameOrUnknown();
  switch (view.drop) {
    case lane::Drop::EmptyRecord:
      JSFUNCTION_LOG(LOG_ERROR, "错误: env 或 funcRef 无效");
      trace::mark("zanto dropped %s: no callback registered", name);
      return;
    case lane::Drop::NoJsThread:
      JSFUNCTION_LOG(LOG_ERROR, "错误: JS线程不可用, 调用已丢弃: %{public}s", name);
      trace::mark("zanto dropped %s: no JS thread", name);
      return;
    case lane::Drop::OverCap:
      JSFUNCTION_LOG(LOG_ERROR,
                     "错误: 待送达的移交调用已达上限(%{public}d个, %{public}d字节), 调用已丢弃: %{public}s, 累计丢弃=%{public}d",
                     static_cast<int>(lane::kMaxHandedOffCalls), static_cast<int>(lane::kMaxHandedOffTextBytes), name,
                     static_cast<int>(view.countToSay));
      trace::mark("zanto dropped %s: hand-off cap reached", name);
      return;
    case lane::Drop::None:
      return;
  }
}

inline bool ThreadSafeCall::awaitTurn(lane::Lanes& lanes, const std::shared_ptr<JsThreadRunner>& callersRunner,
                                      Clock::time_point deadline, bool orTurn) {
  wakeOnTurn_ = orTurn;
  auto mayAct = [&]() ZANTO_REQUIRES(lanes.mutex) {
    const lane::CallView view = lanes.view(*this);
    return view.callerMayAct() || (orTurn && view.stage >= lane::Stage::Posted);
  };
  if (callersRunner == nullptr) return lanes.mutex.awaitWithDeadline(wake_, mayAct, deadline);
  // Asked before each job: the wait ends at once when the caller may act
  // or its time is up, however many jobs are queued.
  auto stopBefore = [&]() ZANTO_EXCLUDES(lanes.mutex) {
    if (Clock::now() >= deadline) return true;
    MutexLock lock(lanes.mutex);
    return mayAct();
  };
  while (!mayAct() && Clock::now() < deadline) {
    lanes.mutex.unlock();
    try {
      callersRunner->runPending(stopBefore);
    } catch (...) {
      // Out of memory for a pass: the wait goes on without it.
    }
    lanes.mutex.lock();
    if (mayAct()) break;
    (void)lanes.mutex.awaitWithDeadline(wake_, mayAct, std::min(deadline, Clock::now() + CallTiming::kPumpInterval));
  }
  return mayAct();
}

inline void ThreadSafeCall::run(Clock::time_point deadline) {
  lane::Lanes& lanes = detail::lanes();
  const std::shared_ptr<JsThreadRunner> callersRunner = madeOnJsThread() ? JsThreadRunner::ofCurrentThread() : nullptr;
  const std::shared_ptr<ThreadSafeCall> self = std::static_pointer_cast<ThreadSafeCall>(shared_from_this());
  trace::Span waiting("zanto lock wait %s", nameOrUnknown());
  trace::Span validating;
  lane::Effects fx;
  lanes.mutex.lock();
  lanes.arrive(self, fx);
  for (;;) {
    if (!fx.posts.empty() || fx.releasedAtTeardown > 0) {
      lanes.mutex.unlock();
      carryOut(fx);
      fx = lane::Effects{};
      lanes.mutex.lock();
    }
    const bool turnTraced = static_cast<bool>(waiting);
    if (!awaitTurn(lanes, callersRunner, deadline, turnTraced) && lanes.callerTimedOut(*this, fx)) {
      // Handed off, or dropped: either way the caller goes.
      const lane::CallView view = lanes.view(*this);
      lanes.mutex.unlock();
      carryOut(fx);
      if (view.final()) {
        sayDropped(view);
      } else {
        JSFUNCTION_LOG(LOG_WARN, "警告: JS线程%{public}d毫秒内未响应, 调用已移交JS线程, 稍后送达: %{public}s, 待送达=%{public}d",
                       static_cast<int>(CallTiming::waitLimit().count()), nameOrUnknown(),
                       static_cast<int>(view.countToSay));
        trace::mark("zanto handed off %s", nameOrUnknown());
        trace::count(static_cast<int64_t>(view.countToSay), "zanto pending hand-offs %p", static_cast<void*>(fn_.env));
      }
      return;
    }
    const lane::CallView view = lanes.view(*this);
    if (turnTraced && view.stage >= lane::Stage::Posted && !view.final()) {
      waiting.finish();
      validating.start("zanto validate %s", nameOrUnknown());
    }
    if (view.callerPosts) {
      // Its turn came: the caller posts its job, after marking the turn.
      lane::Effects own;
      own.posts.push_back(lanes.postByCaller(*this));
      lanes.mutex.unlock();
      carryOut(own);
      lanes.mutex.lock();
      continue;
    }
    if (!view.callerMayAct()) {
      if (turnTraced) continue;
      // An attempt for it runs: short, its end is waited for.
      lanes.mutex.await(wake_, [&]() ZANTO_REQUIRES(lanes.mutex) {
        return lanes.view(*this).callerMayAct();
      });
      continue;
    }
    waiting.finish();
    if (view.final()) {
      lanes.mutex.unlock();
      sayDropped(view);  // a call that gave up said so in its attempt
      return;
    }
    switch (view.stage) {
      case lane::Stage::Attempting: {
        // Its own env's JS thread: the attempt runs here.
        lanes.mutex.unlock();
        const AttemptResult result = attemptOnJsThread(fn_.env, fn_, view.attempt, ctx_, 0, 0);
        lanes.mutex.lock();
        lastResult_ = result;
        (void)lanes.attemptDone(*this, result, fx);
        break;
      }
      case lane::Stage::Pausing: {
        const AttemptResult result = lastResult_;
        lanes.mutex.unlock();
        pauseBeforeRetry(result);
        lanes.mutex.lock();
        lanes.pauseOver(*this, fx);
        break;
      }
      case lane::Stage::Holding: {
        validating.finish();
        lanes.mutex.unlock();
        {
          trace::Span holding("zanto hold %s", nameOrUnknown());
          std::this_thread::sleep_for(CallTiming::hold());
        }
        lanes.mutex.lock();
        lanes.holdOver(*this, fx);
        lanes.mutex.unlock();
        carryOut(fx);
        return;
      }
      default:
        break;
    }
  }
}

inline void ThreadSafeCall::attemptNext(napi_env env, lane::EnvId id) noexcept {
  lane::Lanes& lanes = detail::lanes();
  std::shared_ptr<ThreadSafeCall> call;
  lane::CallView view{};
  {
    MutexLock lock(lanes.mutex);
    call = std::static_pointer_cast<ThreadSafeCall>(lanes.takeNext(id));
    if (call == nullptr) return;
    view = lanes.view(*call);
  }
  // A handed-off call: its attempts follow one another here (a pause on the
  // JS thread could change nothing it checks); the lanes say when to stop.
  const lane::EnvId handedOffEnv = view.callerWaits ? 0 : id;
  bool again = true;
  while (again) {
    AttemptResult result = AttemptResult::GaveUp;
    try {
      result = attemptOnJsThread(env, call->fn_, view.attempt, call->ctx_, handedOffEnv, call->textBytes());
    } catch (...) {
      // Nothing here allocates but the trace's names: given up, said nowhere else.
    }
    lane::Effects fx;
    size_t pending = 0;
    {
      MutexLock lock(lanes.mutex);
      call->lastResult_ = result;
      again = lanes.attemptDone(*call, result, fx);
      view = lanes.view(*call);
      pending = lanes.handedOffPending(id);
    }
    if (handedOffEnv != 0 && view.final() && view.stage != lane::Stage::Queued) {
      trace::count(static_cast<int64_t>(pending), "zanto pending hand-offs %p", static_cast<void*>(env));
    }
    carryOut(fx);
  }
}

// Any thread. The thread-safe form in the signature's lane `lane`: steps 1
// and 2 here, the rest in ThreadSafeCall::run. Throws std::bad_alloc when
// the call cannot even be recorded.
template <typename... Args>
void callThreadSafe(const JsFunction& fn, lane::Lane& lane, Clock::time_point deadline, Args... args) {
  auto ctx = std::make_unique<JsCallContext>();
  if (trace::on()) {
    ctx->traceCallback = textOrEmpty(fn.name);
    ctx->traceId = trace::startAsync("zanto call %s", ctx->traceCallback.c_str());
  }
  ctx->argc = sizeof...(Args);
  ctx->argConverter = makeArgConverter(args...);
  const size_t textBytes = (size_t{0} + ... + Captured<Args>::textBytes(args));
  trace::Span span("zanto thread-safe %s", textOrEmpty(fn.name));
  // Where the call goes: no env (nothing registered), an env without a
  // live runner (never readied, or torn down), or the runner's env.
  lane::EnvId env = 0;
  bool onItsJsThread = false;
  if (fn.env != nullptr && fn.funcRef != nullptr) {
    const std::shared_ptr<JsThreadRunner> runner = JsThreadRunner::forRecord(fn.env, fn.funcRef);
    env = runner != nullptr ? runner->laneEnv() : lane::kNoEnvOpen;
    onItsJsThread = runner != nullptr && runner->onJsThread();
  }
  const bool onSomeJsThread = onItsJsThread || JsThreadRunner::ofCurrentThread() != nullptr;
  std::make_shared<ThreadSafeCall>(fn, lane, env, onSomeJsThread, onItsJsThread, std::move(ctx), textBytes)->run(deadline);
}

}  // namespace zanto::detail

namespace zanto::detail {

// A delivery whose callback will never run, its env torn down or being
// stopped: a handed-off call is counted among the calls the env's teardown
// says it released (one line and one mark for all of them); any other call
// leaves its own drop mark. Never fails.
inline void releaseUndelivered(JsCallContext& ctx) noexcept {
  if (ctx.handedOffEnv != 0) {
    lane::Lanes& lanes = detail::lanes();
    size_t pending = 0;
    {
      MutexLock lock(lanes.mutex);
      lanes.releasedUncalled(ctx.handedOffEnv, ctx.handedOffBytes);
      pending = lanes.handedOffPending(ctx.handedOffEnv);
    }
    ctx.handedOffEnv = 0;  // its place is back already
    trace::count(static_cast<int64_t>(pending), "zanto pending hand-offs %p", static_cast<void*>(ctx.handedOffTo));
  } else {
    trace::mark("zanto dropped %s: its env was torn down", ctx.traceCallback.c_str());
  }
}

}  // namespace zanto::detail

// 8. The delivery, JS thread only. Calls js_cb with the global object as
// `this` and the context's arguments, releases the thread-safe function
// (finalizing it) and frees the context on every path. With a null env (the
// env is being torn down) it only frees; in an env that can no longer run
// JavaScript (a worker that called process.exit(), or was terminated, with
// calls still queued) it calls nothing and leaves the engine's pending
// exception as it is. A callback that threw is said and its exception
// cleared; one in which the env began to stop is said as such, and what the
// engine stops the env with stays pending.
inline void callJs(napi_env env, napi_value js_cb, void* /*context*/, void* data) {
  auto* ctx = static_cast<JsCallContext*>(data);
  if (ctx == nullptr) return;
  if (env == nullptr) {
    zanto::detail::releaseUndelivered(*ctx);
    delete ctx;
    return;
  }
  auto finish = [ctx] {
    if (ctx->tsfn != nullptr) napi_release_threadsafe_function(ctx->tsfn, napi_tsfn_release);
    delete ctx;
  };
  try {
    // No runner: its env's cleanup ran already (some engines deliver queued
    // calls after it).
    const std::shared_ptr<zanto::JsThreadRunner> runner = zanto::JsThreadRunner::find(env);
    if (runner == nullptr || !runner->canRunJavaScript()) {
      zanto::detail::releaseUndelivered(*ctx);
      finish();
      return;
    }
    napi_value global = nullptr;
    napi_status status = napi_get_global(env, &global);
    if (status != napi_ok) {
      JSFUNCTION_LOG(LOG_ERROR, "获取全局对象失败, status=%{public}d", status);
      zanto::trace::mark("zanto dropped %s: no global object", ctx->traceCallback.c_str());
      finish();
      return;
    }
    std::vector<napi_value> argv(ctx->argc, nullptr);
    if (!ctx->argConverter) {
      JSFUNCTION_LOG(LOG_ERROR, "参数转换函数为空");
      zanto::trace::mark("zanto dropped %s: no argument converter", ctx->traceCallback.c_str());
      finish();
      return;
    }
    ctx->argConverter(env, argv.data());
    if (!zanto::fillMissingArguments(env, argv.data(), ctx->argc, zanto::PendingException::clear)) {
      JSFUNCTION_LOG(LOG_ERROR, "错误: 参数转换失败, 调用已丢弃");
      zanto::trace::mark("zanto dropped %s: arguments not convertible", ctx->traceCallback.c_str());
      finish();
      return;
    }
    napi_value result = nullptr;
    zanto::trace::Span calling("zanto callback %s", ctx->traceCallback.c_str());
    status = napi_call_function(env, global, js_cb, ctx->argc, argv.data(), &result);
    calling.finish();
    if (status != napi_ok) {
      switch (zanto::settleFailedCall(env, [&runner] { return runner->canRunJavaScript(); })) {
        case zanto::FailedCall::stopped:
          JSFUNCTION_LOG(LOG_INFO, "JS环境在回调中停止, status=%{public}d", status);
          zanto::trace::mark("zanto env stopped in %s", ctx->traceCallback.c_str());
          break;
        case zanto::FailedCall::threw:
        case zanto::FailedCall::failed:
          JSFUNCTION_LOG(LOG_ERROR, "JS函数调用失败, status=%{public}d", status);
          break;
      }
    }
  } catch (const std::exception& e) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 回调参数准备失败: %{public}s", e.what());
    zanto::trace::mark("zanto dropped %s: %s", ctx->traceCallback.c_str(), e.what());
  }
  finish();
}

#pragma GCC visibility pop
