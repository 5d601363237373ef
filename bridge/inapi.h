// INapi: the registry base of every manager, callback name -> JsFunction.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "js_function.h"
#include "js_thread_runner.h"

#pragma GCC visibility push(default)

namespace zanto {

// JS thread of fn->env for the env's first record; any thread, not
// overlapping a registration, for later ones (they make no Node-API call).
// The one way a record enters a registry (a manager's or NapiHelper's):
// stores a copy of *fn under `name` unless the name is already held (the
// first registration stays), and gives fn->env's JS-thread runner the
// record's reference (readying the runner with the env's first record),
// without which both call forms refuse the record. A null fn does nothing.
// Throws std::bad_alloc when out of memory; a runner Node-API refused leaves
// the record stored and its calls dropped.
inline void storeRecord(std::unordered_map<std::string, JsFunction>& registry, const std::string& name,
                        const JsFunction* fn) {
  if (fn == nullptr) return;
  // Refused: the record is stored all the same, and its calls are dropped.
  if (fn->env != nullptr) (void)JsThreadRunner::attach(fn->env, fn->funcRef);
  registry.try_emplace(name, *fn);
}

}  // namespace zanto

// Registration (addJsFunction) runs before any engine thread calls in, each
// env's first record on its JS thread; afterwards the registry is only read.
// No lock guards it.
class INapi {
 public:
  INapi() { functions.max_load_factor(1.0f); }
  virtual ~INapi() = default;

  // As zanto::storeRecord (an env's first record on its JS thread): into this manager's registry.
  virtual void addJsFunction(const std::string& name, JsFunction* fn) { zanto::storeRecord(functions, name, fn); }

  // Any thread. A copy of the record stored under `name`, or the empty record.
  virtual JsFunction getFunction(const std::string& name) {
    auto it = functions.find(name);
    if (it == functions.end()) return JsFunction(nullptr, nullptr, nullptr);
    return it->second;
  }

  // Any thread. Whether `name` is registered.
  virtual bool hasFunction(const std::string& name) const { return functions.count(name) != 0; }

  // Any thread, once registration is over (as getFunction). Every name
  // registered, in no order. Throws std::bad_alloc when out of memory.
  std::vector<std::string> registeredNames() const {
    std::vector<std::string> names;
    names.reserve(functions.size());
    for (const auto& entry : functions) names.push_back(entry.first);
    return names;
  }

 protected:
  std::unordered_map<std::string, JsFunction> functions;
};

#pragma GCC visibility pop
