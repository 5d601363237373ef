// JsCallContext and callJs: one queued thread-safe call and its delivery.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "bridge_log.h"
#include "exit_guard.h"
#include "zanto/platform_napi.h"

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

// JS thread only: the call-JS callback of every per-call thread-safe function.
// Calls js_cb with the global object as `this` and the context's arguments,
// releases the thread-safe function (finalizing it) and frees the context on
// every path. With a null env (the env is being torn down) it only frees.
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
