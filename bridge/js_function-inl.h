// Bodies of JsFunction's two call forms, with everything they run on: the
// dispatch rule (dispatch.h) includes them.
#pragma once

#include <memory>
#include <type_traits>

#include "bridge_log.h"
#include "call_timing.h"
#include "js_function.h"
#include "js_thread_runner.h"
#include "thread_safe_call.h"
#include "trace.h"
#include "zanto/bridge/napi_chores.h"
#include "zanto/napi/napi_value_converter.h"

#pragma GCC visibility push(default)

template <typename R, typename... Args>
R JsFunction::invoke(Args... args) {
  static_assert(std::is_void_v<R>, "the call forms exist for a void result only");
  // Only a record registered in this thread's live env: one of a torn-down
  // env (or of another thread's) would reach freed or foreign memory.
  if (!zanto::JsThreadRunner::isJsThreadFor(env, funcRef)) return;
  // An exception pending already is not this call's to take: the engine may
  // be stopping the env with it (a failed query goes on).
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return;
  zanto::trace::Span span("zanto direct %s", zanto::textOrEmpty(name));
  napi_value global = nullptr;
  if (napi_get_global(env, &global) != napi_ok) return;
  napi_value func = nullptr;
  napi_get_reference_value(env, funcRef, &func);
  napi_value argv[sizeof...(Args) > 0 ? sizeof...(Args) : 1] = {NapiValueConverter::ToNapiValue(env, args)...};
  if (!zanto::fillMissingArguments(env, argv, sizeof...(Args), zanto::PendingException::clear)) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: 参数转换失败, 调用已丢弃");
    return;
  }
  napi_value result = nullptr;
  if (napi_call_function(env, global, func, sizeof...(Args), argv, &result) != napi_ok) {
    // A throw is cleared, and said with what was thrown; an env the engine
    // is stopping (process.exit() in a worker's callback) is left to stop,
    // with nothing more done in it.
    napi_value thrown = nullptr;
    const auto runsJavaScript = [this] {
      const std::shared_ptr<zanto::JsThreadRunner> runner = zanto::JsThreadRunner::find(env);
      return runner != nullptr && runner->canRunJavaScript();
    };
    if (zanto::settleFailedCall(env, runsJavaScript, &thrown) == zanto::FailedCall::threw && thrown != nullptr) {
      const std::string what = zanto::describeThrown(env, thrown, runsJavaScript);
      JSFUNCTION_LOG(LOG_ERROR, "错误: JS回调抛出异常: %{public}s: %{public}s",
                     name != nullptr && name[0] != '\0' ? name : "unknown", what.c_str());
    }
  }
}

template <typename R, typename... Args>
R JsFunction::invokeThreadSafe2(Args... args) {
  static_assert(std::is_void_v<R>, "the call forms exist for a void result only");
  // The call's time counts from here: the wait for the lock included.
  const zanto::Clock::time_point deadline = zanto::Clock::now() + zanto::CallTiming::waitLimit();
  // The signature's lane, one per argument signature in the whole process: its name is the address
  // of this object, exported (weak) and reached through its dynamic symbol by every library using
  // the signature. Constant-initialised: no guard, nothing to run.
  static constinit zanto::lane::LaneName globalCallMutex;
  zanto::detail::callThreadSafe(*this, globalCallMutex, deadline, args...);
}

#pragma GCC visibility pop
