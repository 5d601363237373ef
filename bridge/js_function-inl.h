// Bodies of JsFunction's call templates; included at the end of js_function.h.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge_log.h"
#include "js_call_context.h"
#include "call_mutex.h"
#include "js_thread_runner.h"
#include "napi_value_converter.h"

namespace zanto::detail {

// How a thread-safe call keeps an argument until the JS thread converts it:
// texts are copied, so the caller may free them as soon as the call returns.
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

// A thread-safe call's validation: how many attempts, and the pauses the
// calling thread takes after a failed lookup, after finding no function, and
// after queueing the call (the hold that paces an engine thread's calls).
inline constexpr int kValidationAttempts = 3;
inline constexpr std::chrono::milliseconds kPauseAfterFailedLookup{1};
inline constexpr std::chrono::milliseconds kPauseAfterNotAFunction{5};
inline constexpr std::chrono::milliseconds kHoldAfterQueueing{100};

// What the calling thread does after one validation attempt ran on the JS thread.
enum class AttemptResult { RetryAfterFailedLookup, RetryAfterNotAFunction, GiveUp, Queued };

// JS thread only. Steps of one thread-safe call that need the env: the global
// object (first attempt only), the reference and its type, then the resource
// name, the thread-safe function and the queueing of `ctx`.
inline AttemptResult runAttemptOnJsThread(napi_env env, const JsFunction& fn, int attempt,
                                          std::unique_ptr<JsCallContext>& ctx) {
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
  napi_value func = nullptr;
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

  napi_value workName = nullptr;
  status = napi_create_string_utf8(env, fn.name != nullptr ? fn.name : "unknown", NAPI_AUTO_LENGTH, &workName);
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
                 static_cast<int>(zanto::JsThreadRunner::kWaitLimit.count()), fn.name != nullptr ? fn.name : "unknown");
}

// Any thread, with the signature's lock held. Runs the attempts on the JS
// thread of fn.env (inline when already there), pausing between attempts
// and holding after queueing, on the calling thread. Every wait for the
// JS thread ends by `deadline`.
inline void runThreadSafeCall(const JsFunction& fn, std::unique_ptr<JsCallContext> ctx,
                              zanto::Clock::time_point deadline) {
  const std::shared_ptr<zanto::JsThreadRunner> runner = zanto::JsThreadRunner::forRecord(fn.env, fn.funcRef);
  for (int attempt = 0; attempt < kValidationAttempts; ++attempt) {
    AttemptResult result = AttemptResult::GiveUp;
    if (runner != nullptr && runner->onJsThread()) {
      result = runAttemptOnJsThread(fn.env, fn, attempt, ctx);
    } else {
      auto outcome =
          runner == nullptr
              ? zanto::JsThreadRunner::Outcome::Closed
              : runner->runAndWait([&](napi_env env) { result = runAttemptOnJsThread(env, fn, attempt, ctx); }, deadline);
      if (outcome == zanto::JsThreadRunner::Outcome::Closed) {
        JSFUNCTION_LOG(LOG_ERROR, "错误: JS线程不可用, 调用已丢弃: %{public}s", fn.name != nullptr ? fn.name : "unknown");
        return;
      }
      if (outcome == zanto::JsThreadRunner::Outcome::TimedOut) {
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

template <typename R, typename... Args>
R JsFunction::invoke(Args... args) {
  static_assert(std::is_void_v<R>, "the call forms exist for a void result only");
  // Only a record registered in this thread's live env: one of a torn-down
  // env (or of another thread's) would reach freed or foreign memory.
  const std::shared_ptr<zanto::JsThreadRunner> runner = zanto::JsThreadRunner::forRecord(env, funcRef);
  if (runner == nullptr || !runner->onJsThread()) return;
  napi_value global = nullptr;
  if (napi_get_global(env, &global) != napi_ok) return;
  napi_value func = nullptr;
  napi_get_reference_value(env, funcRef, &func);
  napi_value argv[sizeof...(Args) > 0 ? sizeof...(Args) : 1] = {NapiValueConverter::ToNapiValue(env, args)...};
  if (!zanto::fillMissingArguments(env, argv, sizeof...(Args))) return;
  napi_value result = nullptr;
  if (napi_call_function(env, global, func, sizeof...(Args), argv, &result) != napi_ok) {
    zanto::clearPendingException(env);
  }
}

template <typename R, typename... Args>
R JsFunction::invokeThreadSafe2(Args... args) {
  static_assert(std::is_void_v<R>, "the call forms exist for a void result only");
  // The call's time counts from here: the wait for the lock included.
  const zanto::Clock::time_point deadline = zanto::Clock::now() + zanto::JsThreadRunner::kWaitLimit;
  // One per argument signature in the whole process: exported (weak) and
  // reached through its dynamic symbol by every library using the signature.
  static zanto::NeverDestroyed<zanto::CallMutex> globalCallMutex;
  zanto::CallLock lock(globalCallMutex.get(), deadline);
  if (!lock) {
    zanto::detail::logTimedOut(*this);
    return;
  }
  if (env == nullptr || funcRef == nullptr) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: env 或 funcRef 无效");
    return;
  }
  auto ctx = std::make_unique<JsCallContext>();
  ctx->argc = sizeof...(Args);
  ctx->argConverter = zanto::detail::makeArgConverter(args...);
  zanto::detail::runThreadSafeCall(*this, std::move(ctx), deadline);
}
