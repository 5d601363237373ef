// INapi: the registry base of every manager, callback name -> JsFunction.
#pragma once

#include <string>
#include <unordered_map>

#include "js_function.h"
#include "js_thread_runner.h"

#pragma GCC visibility push(default)

// Registration (addJsFunction) runs on the JS thread before any engine thread
// calls in; afterwards the registry is only read. No lock guards it.
class INapi {
 public:
  INapi() { functions.max_load_factor(1.0f); }
  virtual ~INapi() = default;

  // JS thread of fn->env only. Stores a copy of *fn under `name` unless the
  // name is already held (the first registration stays). A null fn does
  // nothing. Also readies the env's JS-thread runner for thread-safe calls.
  virtual void addJsFunction(const std::string& name, JsFunction* fn) {
    if (fn == nullptr) return;
    if (fn->env != nullptr) zanto::JsThreadRunner::attach(fn->env, fn->funcRef);
    functions.try_emplace(name, *fn);
  }

  // Any thread. A copy of the record stored under `name`, or the empty record.
  virtual JsFunction getFunction(const std::string& name) {
    auto it = functions.find(name);
    if (it == functions.end()) return JsFunction(nullptr, nullptr, nullptr);
    return it->second;
  }

  // Any thread. Whether `name` is registered.
  virtual bool hasFunction(const std::string& name) const { return functions.count(name) != 0; }

 protected:
  std::unordered_map<std::string, JsFunction> functions;
};

#pragma GCC visibility pop
