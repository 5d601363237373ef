// The dispatch rule every entry point follows to reach its JS callback.
#pragma once

#include <exception>
#include <string>

#include "bridge_log.h"
#include "inapi.h"
#include "js_function.h"
#include "singleton.h"
#include "thread_id.h"

namespace zanto {

// Any thread. Looks up `callbackName` in Manager's registry and calls it with
// `args`: in the direct form when the caller is the manager's JS thread
// (mainThreadId), otherwise in the thread-safe form. Returns nothing; a
// missing callback or any failure is logged or dropped, never thrown.
template <typename Manager, typename... Args>
void callJsCallback(const char* callbackName, Args... args) noexcept {
  const int threadId = currentThreadId();
  try {
    Manager* manager = Manager::GetInstance();
    INapi& registry = *manager;
    JsFunction fn = registry.getFunction(std::string(callbackName));
    if (threadId == manager->mainThreadId) {
      fn.template invoke<void, Args...>(args...);
    } else {
      fn.template invokeThreadSafe2<void, Args...>(args...);
    }
  } catch (const std::exception& e) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: %{public}s 调用失败: %{public}s", callbackName, e.what());
  }
}

}  // namespace zanto
