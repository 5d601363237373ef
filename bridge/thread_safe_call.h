// The thread-safe call form, in the order one call runs (ThreadSafeCall::run
// and the steps it calls, top to bottom):
//
//   1. argument capture      calling thread
//   2. the call's context    calling thread
//   3. the caller's order    calling thread: after its own handed-off calls
//   4. the signature's lock  calling thread, in arrival order
//   5. validation attempts   JS thread, up to kValidationAttempts
//   6. queueing              JS thread: a thread-safe function for this call
//   7. the hold              calling thread, kHoldAfterQueueing
//   8. callJs                JS thread: the delivery
//
// Every wait of the calling thread ends by the call's deadline (kWaitLimit
// from the moment it was made). A call whose time is up in step 3, 4 or 5
// is handed off (H): the calling thread returns, and the call keeps its
// place in its signature's line, is queued for its JS thread behind its
// env's earlier calls when its turn comes (the lock then goes on), and goes
// on from where it stood once the JS thread gets to it, with the same steps
// and lines, without the hold or the pauses between attempts. Handed-off
// calls are capped per env; past the cap a call is dropped, said on HiLog.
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
#include "call_mutex.h"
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

// How many validation attempts a call gets, and the pauses the calling
// thread takes after a failed lookup, after finding no function, and after
// queueing the call (the hold that paces an engine thread's calls).
inline constexpr int kValidationAttempts = 3;
inline constexpr std::chrono::milliseconds kPauseAfterFailedLookup{1};
inline constexpr std::chrono::milliseconds kPauseAfterNotAFunction{5};
inline constexpr std::chrono::milliseconds kHoldAfterQueueing{100};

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
  // A handed-off call's place under its env's cap, given back with the context.
  std::unique_ptr<zanto::HandOffTicket> handOff;
  // The call's async trace span ("zanto call <callback>"), 0 when not
  // tracing: it ends when the context goes, delivered or not.
  int32_t traceId = 0;
  std::string traceCallback;

  // Counted, so tests can tell that every call's context was freed.
  JsCallContext() { zanto::detail::noteCallContextMade(); }
  ~JsCallContext() {
    zanto::trace::finishAsync(traceId, "zanto call %s", traceCallback.c_str());
    zanto::detail::noteCallContextFreed();
  }
  JsCallContext(const JsCallContext&) = delete;
  JsCallContext& operator=(const JsCallContext&) = delete;
};

namespace zanto::detail {

// What the calling thread does after one attempt ran on the JS thread.
enum class AttemptResult { RetryAfterFailedLookup, RetryAfterNotAFunction, GiveUp, Queued };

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
      return AttemptResult::GiveUp;
    }
  }
  const bool lastAttempt = attempt == kValidationAttempts - 1;
  status = napi_get_reference_value(env, fn.funcRef, &func);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 无法获取回调函数引用, status=%{public}d, 重试次数=%{public}d", status, attempt);
    return lastAttempt ? AttemptResult::GiveUp : AttemptResult::RetryAfterFailedLookup;
  }
  napi_valuetype type = napi_undefined;
  status = napi_typeof(env, func, &type);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 回调函数类型检查失败, status=%{public}d, 重试次数=%{public}d", status, attempt);
    return lastAttempt ? AttemptResult::GiveUp : AttemptResult::RetryAfterFailedLookup;
  }
  if (type != napi_function) {
    JSFUNCTION_LOG(LOG_WARN, "警告: 回调函数类型为%{public}d而不是函数, 重试次数=%{public}d", type, attempt);
    if (!lastAttempt) return AttemptResult::RetryAfterNotAFunction;
    JSFUNCTION_LOG(LOG_ERROR, "错误: 回调函数类型无效, 最终type=%{public}d", type);
    return AttemptResult::GiveUp;
  }
  if (attempt > 0) JSFUNCTION_LOG(LOG_INFO, "回调函数获取成功，重试了%{public}d次", attempt);
  return std::nullopt;
}

// 4. Queueing, JS thread only: the resource name, a thread-safe function
// made for this one call, and the call itself, which hands `ctx` to callJs.
// On a failure the context is freed here.
inline AttemptResult queueOnJsThread(napi_env env, const JsFunction& fn, napi_value func,
                                     std::unique_ptr<JsCallContext>& ctx) {
  napi_value workName = nullptr;
  napi_status status =
      napi_create_string_utf8(env, fn.name != nullptr ? fn.name : "unknown", NAPI_AUTO_LENGTH, &workName);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 创建workName失败, status=%{public}d", status);
    trace::mark("zanto dropped %s: queueing failed", textOrEmpty(fn.name));
    ctx.reset();
    return AttemptResult::GiveUp;
  }
  status = napi_create_threadsafe_function(env, func, nullptr, workName, 1, 1, nullptr, nullptr, nullptr, callJs,
                                           &ctx->tsfn);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 创建线程安全函数失败, status=%{public}d", status);
    trace::mark("zanto dropped %s: queueing failed", textOrEmpty(fn.name));
    ctx.reset();
    return AttemptResult::GiveUp;
  }
  napi_threadsafe_function tsfn = ctx->tsfn;
  napi_acquire_threadsafe_function(tsfn);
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

// Steps 5 and 6 as one job for the JS thread.
inline AttemptResult attemptOnJsThread(napi_env env, const JsFunction& fn, int attempt,
                                       std::unique_ptr<JsCallContext>& ctx) {
  napi_value func = nullptr;
  if (std::optional<AttemptResult> failed = validateOnJsThread(env, fn, attempt, func)) {
    if (*failed == AttemptResult::GiveUp) trace::mark("zanto dropped %s: no function to call", textOrEmpty(fn.name));
    return *failed;
  }
  return queueOnJsThread(env, fn, func, ctx);
}

// The pause before the next attempt: true after it, false when `result`
// is final.
inline bool pauseBeforeRetry(AttemptResult result) {
  switch (result) {
    case AttemptResult::RetryAfterFailedLookup:
      std::this_thread::sleep_for(kPauseAfterFailedLookup);
      return true;
    case AttemptResult::RetryAfterNotAFunction:
      std::this_thread::sleep_for(kPauseAfterNotAFunction);
      return true;
    case AttemptResult::GiveUp:
    case AttemptResult::Queued:
      break;
  }
  return false;
}

// Any thread. Waits on `changed` (whose mutex `lock` holds) until done() or
// `deadline`; a caller that is itself some env's JS thread runs its own
// queue meanwhile. Returns done(). (The analysis cannot follow a lock handed
// in by reference: the caller's lock is checked at the caller.)
template <typename Done>
[[nodiscard]] bool waitForOtherThread(UniqueLock& lock, std::condition_variable& changed, Done done,
                                      Clock::time_point deadline) ZANTO_NO_THREAD_SAFETY_ANALYSIS {
  if (done()) return true;
  lock.unlock();
  const std::shared_ptr<JsThreadRunner> callersOwn = JsThreadRunner::ofCurrentThread();
  lock.lock();
  if (callersOwn != nullptr) return callersOwn->waitRunningJobs(lock, changed, done, deadline);
  return changed.wait_until(lock.native(), deadline, done);
}

// Any thread. Runs `work` here, but after the work of this kind already
// running on this thread rather than inside it: released handed-off calls
// start the next ones, and a long chain must not nest as deep as it is long.
inline void runUnnested(std::function<void()> work) {
  thread_local std::deque<std::function<void()>>* running = nullptr;
  if (running != nullptr) {
    running->push_back(std::move(work));
    return;
  }
  std::deque<std::function<void()>> queued;
  queued.push_back(std::move(work));
  running = &queued;
  while (!queued.empty()) {
    std::function<void()> next = std::move(queued.front());
    queued.pop_front();
    try {
      next();
    } catch (...) {
      // Each piece says its own failures; the rest must still run.
    }
  }
  running = nullptr;
}

// One thread-safe call, shared by its calling thread, the jobs it posts to
// the JS thread and, once handed off, the signature's lock. run() is the
// route of steps 3 to 7; H marks what a handed-off call does instead.
class ThreadSafeCall : public std::enable_shared_from_this<ThreadSafeCall> {
 public:
  ThreadSafeCall(const JsFunction& fn, CallMutex& lane, std::unique_ptr<JsCallContext> ctx, size_t textBytes)
      : fn_(fn),
        lane_(lane),
        ctx_(std::move(ctx)),
        textBytes_(textBytes + (fn.name != nullptr ? std::strlen(fn.name) : 0)),
        callerThreadId_(currentThreadId()) {}
  ThreadSafeCall(const ThreadSafeCall&) = delete;
  ThreadSafeCall& operator=(const ThreadSafeCall&) = delete;

  // Calling thread. Steps 3 to 7; returns by the deadline (plus the hold),
  // the call done, failed (said on HiLog) or handed off (said too).
  void run(Clock::time_point deadline);

 private:
  // How the calling thread and a posted attempt meet.
  enum class Exchange { Waiting, Running, Answered, HandedOff, Abandoned };
  // What became of a call whose time ran out.
  enum class HandOff { Admitted, EmptyRecord, NoJsThread, OverCap, OutOfMemory };
  // Where a handed-off call stands: not yet queued for its JS thread (its
  // caller's next call must wait until it is), or queued already.
  enum class Standing { InLine, Queued };

  // 3. Waits until the caller's own earlier handed-off calls are queued for
  // their JS thread; false when this one was handed off behind them (or
  // dropped), and said so.
  [[nodiscard]] bool followOwnHandOffs(Clock::time_point deadline);
  // 4. Under the lock's mutex, when the wait for the lock ran out: what
  // starts this call in its turn, or null. Neither logs nor throws.
  [[nodiscard]] CallMutex::HandedOffStart handOffInLine(HandOff& outcome) noexcept;
  // 5. One attempt posted to the JS thread and waited for: its result, or
  // nothing when the call was handed off or dropped, which has been said.
  [[nodiscard]] std::optional<AttemptResult> attemptFromCaller(int attempt, Clock::time_point deadline);
  // 5, JS thread: a posted attempt. Answers the waiting caller, or carries a
  // handed-off call on.
  void attemptPosted(napi_env env, int attempt);
  // 5, the thread closing the env: a posted attempt that will never run.
  void attemptReleased();

  // H. Counts the call against its env's cap. The caller said nothing yet.
  [[nodiscard]] HandOff admitHandOff(Standing standing) noexcept;
  // H. The line for what became of the call; any thread, no lock held.
  void sayHandOff(HandOff outcome) const;
  void sayNoJsThread() const;
  // H. What the env's teardown says of the handed-off calls it releases.
  static void sayReleasedAtTeardown(size_t handedOffCalls);
  // H. The call's turn in its signature's line came (the lock held for it,
  // outside the lock's mutex): queues the rest for the JS thread, or
  // releases the call when the env is gone. Never throws.
  void startInTurn() noexcept;
  // H, JS thread: attempts from `attempt` on, one after another (a pause on
  // the JS thread could change nothing it checks), then done.
  void continueOnJsThread(napi_env env, int attempt);
  // H. Queued for the JS thread or released: the caller's next call may go on.
  void markQueued() noexcept;
  // The callback's name for lines and trace points.
  const char* nameOrUnknown() const { return fn_.name != nullptr ? fn_.name : "unknown"; }

  const JsFunction fn_;  // own copy: a handed-off call outlives the caller's
  CallMutex& lane_;
  std::unique_ptr<JsCallContext> ctx_;
  const size_t textBytes_;
  const int callerThreadId_;
  std::shared_ptr<JsThreadRunner> runner_;  // set before any hand-off or posted attempt
  std::shared_ptr<HandOffMark> mark_;       // set when handed off while not yet queued
  size_t countToSay_ = 0;                   // calls pending when handed off, or drops so far when dropped

  Mutex mutex_;
  std::condition_variable answered_;
  Exchange exchange_ ZANTO_GUARDED_BY(mutex_) = Exchange::Waiting;
  AttemptResult result_ ZANTO_GUARDED_BY(mutex_) = AttemptResult::GiveUp;
};

inline void ThreadSafeCall::run(Clock::time_point deadline) {
  // 3. The caller's order.
  if (!followOwnHandOffs(deadline)) return;

  // 4. The signature's lock.
  HandOff inLine = HandOff::Admitted;
  trace::Span waiting("zanto lock wait %s", nameOrUnknown());
  CallLock lock(lane_, deadline, [&] { return handOffInLine(inLine); });
  waiting.finish();
  if (!lock) {
    sayHandOff(inLine);
    return;
  }
  if (fn_.env == nullptr || fn_.funcRef == nullptr) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: env 或 funcRef 无效");
    trace::mark("zanto dropped %s: no callback registered", nameOrUnknown());
    return;
  }
  runner_ = JsThreadRunner::forRecord(fn_.env, fn_.funcRef);
  if (runner_ == nullptr) {
    sayNoJsThread();
    return;
  }

  // 5 and 6, on the JS thread: inline when already there.
  trace::Span validating("zanto validate %s", nameOrUnknown());
  for (int attempt = 0; attempt < kValidationAttempts; ++attempt) {
    AttemptResult result = AttemptResult::GiveUp;
    if (runner_->onJsThread()) {
      result = attemptOnJsThread(fn_.env, fn_, attempt, ctx_);
    } else if (std::optional<AttemptResult> answer = attemptFromCaller(attempt, deadline)) {
      result = *answer;
    } else {
      return;
    }
    if (result == AttemptResult::Queued) {
      validating.finish();
      // 7. The hold.
      trace::Span holding("zanto hold %s", nameOrUnknown());
      std::this_thread::sleep_for(kHoldAfterQueueing);
      return;
    }
    if (!pauseBeforeRetry(result)) return;
  }
}

inline bool ThreadSafeCall::followOwnHandOffs(Clock::time_point deadline) {
  const std::shared_ptr<HandOffMark> before = pendingHandOffOf(callerThreadId_);
  if (before == nullptr) return true;
  UniqueLock guard(before->mutex);
  if (waitForOtherThread(guard, before->finished, [&]() ZANTO_REQUIRES(before->mutex) { return before->done; }, deadline)) return true;
  // Time is up before the earlier call was queued. A call without a JS
  // thread to go to goes on: its wait for the lock ends at once and says why.
  if (fn_.env == nullptr || fn_.funcRef == nullptr) return true;
  runner_ = JsThreadRunner::forRecord(fn_.env, fn_.funcRef);
  if (runner_ == nullptr) return true;
  HandOff outcome = HandOff::OutOfMemory;
  std::function<void()> enterLine;
  try {
    // Enters its signature's line once the earlier call is queued.
    enterLine = [self = shared_from_this()] {
      try {
        self->lane_.lockHandedOff([self] { self->startInTurn(); });
      } catch (...) {
        self->sayHandOff(HandOff::OutOfMemory);
        self->ctx_.reset();
        self->markQueued();
      }
    };
    outcome = admitHandOff(Standing::InLine);
  } catch (...) {
  }
  if (outcome == HandOff::Admitted) before->whenDone = std::move(enterLine);
  guard.unlock();
  sayHandOff(outcome);
  return false;
}

inline CallMutex::HandedOffStart ThreadSafeCall::handOffInLine(HandOff& outcome) noexcept {
  if (fn_.env == nullptr || fn_.funcRef == nullptr) {
    outcome = HandOff::EmptyRecord;
    return nullptr;
  }
  try {
    runner_ = JsThreadRunner::forRecord(fn_.env, fn_.funcRef);
    if (runner_ == nullptr) {
      outcome = HandOff::NoJsThread;
      return nullptr;
    }
    CallMutex::HandedOffStart start = [self = shared_from_this()] { self->startInTurn(); };
    outcome = admitHandOff(Standing::InLine);
    return outcome == HandOff::Admitted ? std::move(start) : nullptr;
  } catch (...) {
    outcome = HandOff::OutOfMemory;
    return nullptr;
  }
}

inline std::optional<AttemptResult> ThreadSafeCall::attemptFromCaller(int attempt, Clock::time_point deadline) {
  {
    MutexLock guard(mutex_);
    exchange_ = Exchange::Waiting;
  }
  const std::shared_ptr<ThreadSafeCall> self = shared_from_this();
  const JsThreadRunner::CallJob job = runner_->postCallJob(
      [self, attempt](napi_env env) { self->attemptPosted(env, attempt); }, [self] { self->attemptReleased(); });
  if (job == nullptr) {
    sayNoJsThread();
    return std::nullopt;
  }
  UniqueLock guard(mutex_);
  if (!waitForOtherThread(guard, answered_, [this]() ZANTO_REQUIRES(mutex_) { return exchange_ != Exchange::Waiting; }, deadline)) {
    // Still queued, so the JS thread has not begun it: the posted attempt
    // becomes the handed-off call's next step, and the lock goes on (calls
    // of this env after it are queued behind it). Past the cap it is taken
    // back, so a dropped call holds nothing.
    const HandOff outcome = admitHandOff(Standing::Queued);
    exchange_ = outcome == HandOff::Admitted ? Exchange::HandedOff : Exchange::Abandoned;
    if (exchange_ == Exchange::Abandoned) {
      runner_->withdrawCallJob(job);
      ctx_.reset();
    }
    guard.unlock();
    sayHandOff(outcome);
    return std::nullopt;
  }
  // A started attempt is short: wait for its end unconditionally.
  answered_.wait(guard.native(), [this]() ZANTO_REQUIRES(mutex_) {
    return exchange_ == Exchange::Answered || exchange_ == Exchange::Abandoned;
  });
  if (exchange_ == Exchange::Abandoned) {
    guard.unlock();
    sayNoJsThread();
    return std::nullopt;
  }
  return result_;
}

inline void ThreadSafeCall::attemptPosted(napi_env env, int attempt) {
  bool callerWaits = false;
  {
    MutexLock guard(mutex_);
    if (exchange_ == Exchange::Abandoned) return;
    callerWaits = exchange_ == Exchange::Waiting;
    exchange_ = Exchange::Running;
  }
  if (!callerWaits) {
    continueOnJsThread(env, attempt);
    return;
  }
  const AttemptResult result = attemptOnJsThread(env, fn_, attempt, ctx_);
  {
    MutexLock guard(mutex_);
    result_ = result;
    exchange_ = Exchange::Answered;
  }
  answered_.notify_all();
}

inline void ThreadSafeCall::attemptReleased() {
  {
    MutexLock guard(mutex_);
    // A caller still waiting says the JS thread is gone; a handed-off call
    // gives its place under the cap back with its arguments.
    if (exchange_ == Exchange::HandedOff) ctx_.reset();
    exchange_ = Exchange::Abandoned;
  }
  answered_.notify_all();
}

inline ThreadSafeCall::HandOff ThreadSafeCall::admitHandOff(Standing standing) noexcept {
  std::shared_ptr<HandOffMark> mark;
  std::unique_ptr<HandOffTicket> ticket;
  try {
    if (standing == Standing::InLine) mark = std::make_shared<HandOffMark>();
    ticket = std::make_unique<HandOffTicket>(runner_, textBytes_);
  } catch (...) {
    return HandOff::OutOfMemory;
  }
  switch (runner_->admitHandedOff(textBytes_, countToSay_, sayReleasedAtTeardown)) {
    case JsThreadRunner::Admission::Closed:
      return HandOff::NoJsThread;
    case JsThreadRunner::Admission::OverCap:
      return HandOff::OverCap;
    case JsThreadRunner::Admission::Admitted:
      break;
  }
  ticket->arm();
  ctx_->handOff = std::move(ticket);
  if (mark != nullptr) {
    mark_ = std::move(mark);
    try {
      rememberHandOff(callerThreadId_, mark_);
    } catch (...) {
      // Not remembered: the caller's next call does not wait for this one.
    }
  }
  return HandOff::Admitted;
}

inline void ThreadSafeCall::sayHandOff(HandOff outcome) const {
  const char* name = nameOrUnknown();
  const int waitMs = static_cast<int>(JsThreadRunner::kWaitLimit.count());
  switch (outcome) {
    case HandOff::Admitted:
      JSFUNCTION_LOG(LOG_WARN, "警告: JS线程%{public}d毫秒内未响应, 调用已移交JS线程, 稍后送达: %{public}s, 待送达=%{public}d",
                     waitMs, name, static_cast<int>(countToSay_));
      trace::mark("zanto handed off %s", name);
      return;
    case HandOff::EmptyRecord:
      JSFUNCTION_LOG(LOG_ERROR, "错误: env 或 funcRef 无效");
      trace::mark("zanto dropped %s: no callback registered", name);
      return;
    case HandOff::NoJsThread:
      sayNoJsThread();
      return;
    case HandOff::OverCap:
      JSFUNCTION_LOG(LOG_ERROR,
                     "错误: 待送达的移交调用已达上限(%{public}d个, %{public}d字节), 调用已丢弃: %{public}s, 累计丢弃=%{public}d",
                     static_cast<int>(JsThreadRunner::kMaxHandedOffCalls),
                     static_cast<int>(JsThreadRunner::kMaxHandedOffTextBytes), name, static_cast<int>(countToSay_));
      trace::mark("zanto dropped %s: hand-off cap reached", name);
      return;
    case HandOff::OutOfMemory:
      JSFUNCTION_LOG(LOG_ERROR, "错误: %{public}s 调用失败: %{public}s", name, "std::bad_alloc");
      trace::mark("zanto dropped %s: out of memory", name);
      return;
  }
}

inline void ThreadSafeCall::sayReleasedAtTeardown(size_t handedOffCalls) {
  // Said once for all of them: the calls still waiting for their turn are
  // released later, silently, when it comes, and those queued to JavaScript
  // already are freed by Node-API's teardown without a call.
  JSFUNCTION_LOG(LOG_ERROR, "错误: JS环境已销毁, %{public}d个移交的调用未送达即释放", static_cast<int>(handedOffCalls));
  trace::mark("zanto dropped %zu handed-off calls: their env was torn down", handedOffCalls);
}

inline void ThreadSafeCall::sayNoJsThread() const {
  JSFUNCTION_LOG(LOG_ERROR, "错误: JS线程不可用, 调用已丢弃: %{public}s", nameOrUnknown());
  trace::mark("zanto dropped %s: no JS thread", nameOrUnknown());
}

inline void ThreadSafeCall::startInTurn() noexcept {
  try {
    const std::shared_ptr<ThreadSafeCall> self = shared_from_this();
    if (runner_->postCallJob([self](napi_env env) { self->continueOnJsThread(env, 0); },
                             [self] { self->ctx_.reset(); }) == nullptr) {
      // A closed env said how many of its calls it released; a wake Node-API
      // refused is said here.
      if (!runner_->isClosed()) sayNoJsThread();
      ctx_.reset();
    }
  } catch (...) {
    sayHandOff(HandOff::OutOfMemory);
    ctx_.reset();
  }
  markQueued();
}

inline void ThreadSafeCall::continueOnJsThread(napi_env env, int attempt) {
  for (; attempt < kValidationAttempts; ++attempt) {
    const AttemptResult result = attemptOnJsThread(env, fn_, attempt, ctx_);
    if (result != AttemptResult::RetryAfterFailedLookup && result != AttemptResult::RetryAfterNotAFunction) break;
  }
  ctx_.reset();  // given up: its place under the cap goes back (queued: it went with the call)
}

inline void ThreadSafeCall::markQueued() noexcept {
  if (mark_ == nullptr) return;
  std::function<void()> next;
  {
    MutexLock guard(mark_->mutex);
    mark_->done = true;
    next = std::move(mark_->whenDone);
  }
  mark_->finished.notify_all();
  try {
    forgetHandOff(callerThreadId_, mark_.get());
    if (next) runUnnested(std::move(next));
  } catch (...) {
    // Out of memory for the queue of calls to start: the next call of this
    // caller is released, its place under the cap given back.
  }
}

// Any thread. The thread-safe form with the signature's lock `lane`: steps
// 1 and 2 here, the rest in ThreadSafeCall::run. Throws std::bad_alloc
// when the call cannot even be recorded.
template <typename... Args>
void callThreadSafe(const JsFunction& fn, CallMutex& lane, Clock::time_point deadline, Args... args) {
  auto ctx = std::make_unique<JsCallContext>();
  if (trace::on()) {
    ctx->traceCallback = textOrEmpty(fn.name);
    ctx->traceId = trace::startAsync("zanto call %s", ctx->traceCallback.c_str());
  }
  ctx->argc = sizeof...(Args);
  ctx->argConverter = makeArgConverter(args...);
  const size_t textBytes = (size_t{0} + ... + Captured<Args>::textBytes(args));
  trace::Span span("zanto thread-safe %s", textOrEmpty(fn.name));
  std::make_shared<ThreadSafeCall>(fn, lane, std::move(ctx), textBytes)->run(deadline);
}

}  // namespace zanto::detail

namespace zanto::detail {

// A delivery whose callback will never run, its env torn down or being
// stopped: a handed-off call is counted among the calls the env's teardown
// says it released (one line and one mark for all of them); any other call
// leaves its own drop mark. Never fails.
inline void releaseUndelivered(JsCallContext& ctx) noexcept {
  if (ctx.handOff != nullptr) {
    ctx.handOff->releaseUncalled();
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
