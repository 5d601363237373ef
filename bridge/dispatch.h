// The dispatch rule every entry point follows to reach its JS callback, and
// the two call forms it chooses between.
#pragma once

#include <exception>
#include <string>

#include "bridge_log.h"
#include "entry_points.h"
#include "inapi.h"
#include "js_function-inl.h"
#include "js_function.h"
#include "process.h"
#include "singleton.h"

#pragma GCC visibility push(default)

namespace zanto {

// HiLog lines an entry point adds around its call; null for none. Each is a
// function that prints its line, so that the line's text is the call's whole
// format, a literal the compiler checks, with no arguments (as on the device,
// where a text given through "%{public}s" is a different format).
struct CallFormNotes {
  void (*afterDirect)() = nullptr;       // once the direct call has returned
  void (*beforeThreadSafe)() = nullptr;  // before the lookup for a thread-safe call
};

// Any thread. Looks up `callbackName` in Manager's registry and calls it with
// `args`: in the direct form when the caller is the manager's JS thread
// (mainThreadId), otherwise in the thread-safe form. Returns nothing; a
// missing callback or any failure is logged or dropped, never thrown.
template <typename Manager, typename... Args>
void dispatchToJsNoted(CallFormNotes notes, const char* callbackName, Args... args) noexcept {
  const int threadId = currentThreadId();
  try {
    bool direct = false;
    bool exiting = false;
    JsFunction fn = [&]() -> JsFunction {
      // Nothing of a manager is touched before this: once the process is
      // exiting, the instance (its registry, its mainThreadId) may be gone.
      SingletonUse use;
      if (!use) {
        exiting = true;
        return JsFunction(nullptr, nullptr, nullptr);
      }
      Manager* manager = Manager::GetInstance();
      INapi& registry = *manager;
      direct = threadId == manager->mainThreadId;
      if (!direct && notes.beforeThreadSafe != nullptr) notes.beforeThreadSafe();
      return registry.getFunction(std::string(callbackName));
    }();
    if (exiting) return;
    if (direct) {
      fn.template invoke<void, Args...>(args...);
      if (notes.afterDirect != nullptr) notes.afterDirect();
    } else {
      fn.template invokeThreadSafe2<void, Args...>(args...);
    }
  } catch (const std::exception& e) {
    JSFUNCTION_LOG(LOG_ERROR, "错误: %{public}s 调用失败: %{public}s", callbackName, e.what());
  }
}

// The same without notes.
template <typename Manager, typename... Args>
void dispatchToJs(const char* callbackName, Args... args) noexcept {
  dispatchToJsNoted<Manager, Args...>(CallFormNotes{}, callbackName, args...);
}

// An entry point's callback as the table gives it (zanto::callbackOf), in
// the registry of the manager its row names: what every entry point is
// written with.
template <typename Manager, typename... Args>
void dispatchToJsNoted(CallFormNotes notes, EntryCallback<Manager> callback, Args... args) noexcept {
  dispatchToJsNoted<Manager, Args...>(notes, callback.name, args...);
}

template <typename Manager, typename... Args>
void dispatchToJs(EntryCallback<Manager> callback, Args... args) noexcept {
  dispatchToJsNoted<Manager, Args...>(CallFormNotes{}, callback.name, args...);
}

}  // namespace zanto

#pragma GCC visibility pop
