// The thread-safe call form, in the order one call runs. The caller holds
// its signature's lock (JsFunction::invokeThreadSafe2) throughout.
//
//   1. argument capture      calling thread
//   2. the call's context    calling thread
//   3. validation attempts   JS thread, up to kValidationAttempts
//   4. queueing              JS thread: a thread-safe function for this call
//   5. the hold              calling thread, kHoldAfterQueueing
//   6. callJs                JS thread: the delivery
//
// Every wait for the JS thread ends by the call's deadline (kWaitLimit from
// the moment it was made). Included by js_function-inl.h, after JsFunction.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge_log.h"
#include "exit_guard.h"
#include "js_thread_runner.h"
#include "zanto/napi/napi_value_converter.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

// Step 6, defined at the end: the call-JS callback of every per-call
// thread-safe function.
inline void callJs(napi_env env, napi_value js_cb, void* context, void* data);

namespace zanto {

// JS thread only. Clears an exception a callback left pending, so that it
// neither reaches unrelated JavaScript nor fails the next Node-API call.
inline void clearPendingException(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

// JS thread only. Gives every argument whose conversion failed (a null
// handle) the value undefined, so the call still happens; an exception the
// failed conversion left pending is cleared first. Returns false, after a
// log line, when even undefined cannot be had: the call must be dropped.
inline bool fillMissingArguments(napi_env env, napi_value* argv, size_t argc) {
  bool cleared = false;
  for (size_t i = 0; i < argc; ++i) {
    if (argv[i] != nullptr) continue;
    if (!cleared) {
      clearPendingException(env);
      cleared = true;
    }
    if (napi_get_undefined(env, &argv[i]) != napi_ok || argv[i] == nullptr) {
      JSFUNCTION_LOG(LOG_ERROR, "错误: 参数转换失败, 调用已丢弃");
      return false;
    }
  }
  return true;
}

}  // namespace zanto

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
template <typename T>
struct Captured {
  using type = T;
  static T keep(T value) { return value; }
};
template <>
struct Captured<const char*> {
  using type = std::string;
  static std::string keep(const char* text) { return textOrEmpty(text); }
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

  // Counted, so tests can tell that every call's context was freed.
  JsCallContext() { zanto::noteCallContextCreated(); }
  ~JsCallContext() { zanto::noteCallContextDestroyed(); }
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
    ctx.reset();
    return AttemptResult::GiveUp;
  }
  status = napi_create_threadsafe_function(env, func, nullptr, workName, 1, 1, nullptr, nullptr, nullptr, callJs,
                                           &ctx->tsfn);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 创建线程安全函数失败, status=%{public}d", status);
    ctx.reset();
    return AttemptResult::GiveUp;
  }
  napi_threadsafe_function tsfn = ctx->tsfn;
  napi_acquire_threadsafe_function(tsfn);
  JsCallContext* queued = ctx.release();
  status = napi_call_threadsafe_function(tsfn, queued, napi_tsfn_blocking);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 调用线程安全函数失败, status=%{public}d", status);
    delete queued;  // never queued: nobody else will free it
    napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  }
  // Drop the count acquired above; callJs drops the initial one after the call,
  // which finalizes the function (on a queueing failure, this second release does).
  napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  return AttemptResult::Queued;
}

// Any thread. The line of a call dropped because its time was up.
inline void logTimedOut(const JsFunction& fn) {
  JSFUNCTION_LOG(LOG_ERROR, "错误: JS线程%{public}d毫秒内未响应, 调用已丢弃: %{public}s",
                 static_cast<int>(JsThreadRunner::kWaitLimit.count()), fn.name != nullptr ? fn.name : "unknown");
}

// Steps 3 and 4 as one job for the JS thread.
inline AttemptResult attemptOnJsThread(napi_env env, const JsFunction& fn, int attempt,
                                       std::unique_ptr<JsCallContext>& ctx) {
  napi_value func = nullptr;
  if (std::optional<AttemptResult> failed = validateOnJsThread(env, fn, attempt, func)) return *failed;
  return queueOnJsThread(env, fn, func, ctx);
}

// Any thread, with the signature's lock held. Captures the arguments into
// the call's context (steps 1 and 2), runs the attempts on the JS thread of
// fn.env (inline when already there), pausing between attempts, and holds
// after queueing (step 5).
template <typename... Args>
void callThreadSafe(const JsFunction& fn, Clock::time_point deadline, Args... args) {
  if (fn.env == nullptr || fn.funcRef == nullptr) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: env 或 funcRef 无效");
    return;
  }
  auto ctx = std::make_unique<JsCallContext>();
  ctx->argc = sizeof...(Args);
  ctx->argConverter = makeArgConverter(args...);

  const std::shared_ptr<JsThreadRunner> runner = JsThreadRunner::forRecord(fn.env, fn.funcRef);
  for (int attempt = 0; attempt < kValidationAttempts; ++attempt) {
    AttemptResult result = AttemptResult::GiveUp;
    if (runner != nullptr && runner->onJsThread()) {
      result = attemptOnJsThread(fn.env, fn, attempt, ctx);
    } else {
      auto outcome =
          runner == nullptr
              ? JsThreadRunner::Outcome::Closed
              : runner->runAndWait([&](napi_env env) { result = attemptOnJsThread(env, fn, attempt, ctx); }, deadline);
      if (outcome == JsThreadRunner::Outcome::Closed) {
        JSFUNCTION_LOG(LOG_ERROR, "错误: JS线程不可用, 调用已丢弃: %{public}s", fn.name != nullptr ? fn.name : "unknown");
        return;
      }
      if (outcome == JsThreadRunner::Outcome::TimedOut) {
        logTimedOut(fn);
        return;
      }
    }
    switch (result) {
      case AttemptResult::RetryAfterFailedLookup:
        std::this_thread::sleep_for(kPauseAfterFailedLookup);
        continue;
      case AttemptResult::RetryAfterNotAFunction:
        std::this_thread::sleep_for(kPauseAfterNotAFunction);
        continue;
      case AttemptResult::GiveUp:
        return;
      case AttemptResult::Queued:
        std::this_thread::sleep_for(kHoldAfterQueueing);
        return;
    }
  }
}

}  // namespace zanto::detail

// 6. The delivery, JS thread only. Calls js_cb with the global object as
// `this` and the context's arguments, releases the thread-safe function
// (finalizing it) and frees the context on every path. With a null env (the
// env is being torn down) it only frees.
inline void callJs(napi_env env, napi_value js_cb, void* /*context*/, void* data) {
  auto* ctx = static_cast<JsCallContext*>(data);
  if (ctx == nullptr) return;
  if (env == nullptr) {
    delete ctx;
    return;
  }
  auto finish = [ctx] {
    if (ctx->tsfn != nullptr) napi_release_threadsafe_function(ctx->tsfn, napi_tsfn_release);
    delete ctx;
  };
  napi_value global = nullptr;
  napi_status status = napi_get_global(env, &global);
  if (status != napi_ok) {
    JSFUNCTION_LOG(LOG_ERROR, "获取全局对象失败, status=%{public}d", status);
    finish();
    return;
  }
  try {
    std::vector<napi_value> argv(ctx->argc, nullptr);
    if (!ctx->argConverter) {
      JSFUNCTION_LOG(LOG_ERROR, "参数转换函数为空");
      finish();
      return;
    }
    ctx->argConverter(env, argv.data());
    if (!zanto::fillMissingArguments(env, argv.data(), ctx->argc)) {
      finish();
      return;
    }
    napi_value result = nullptr;
    status = napi_call_function(env, global, js_cb, ctx->argc, argv.data(), &result);
    if (status != napi_ok) {
      JSFUNCTION_LOG(LOG_ERROR, "JS函数调用失败, status=%{public}d", status);
      zanto::clearPendingException(env);
    }
  } catch (const std::exception& e) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 回调参数准备失败: %{public}s", e.what());
  }
  finish();
}

#pragma GCC visibility pop
