// NapiHelper: the process-wide registry behind the JS callback registerFunction.
#pragma once

#include <string>
#include <unordered_map>

#include "zanto/bridge/js_function.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

class NapiHelper {
 public:
  // Any thread. The one instance, built on first use, destroyed at exit.
  static NapiHelper* GetInstance();

  // Any thread (through GetInstance). An empty registry / frees the stored
  // records' names; references are never released. Neither fails.
  NapiHelper();
  ~NapiHelper();

  // An env's first record on its JS thread; later ones on any thread, not
  // overlapping a registration. Stores *fn as a manager's addJsFunction does
  // (zanto::storeRecord): the first registration of a name stays, a null fn
  // stores nothing, and the record is callable in both call forms.
  void addJsFunction(std::string name, JsFunction* fn);

  // JS callback registerFunction(name, fn): registers fn under name. Throws
  // "Wrong number of arguments" / "Wrong arguments" / the last Node-API
  // error to JavaScript. A name already held keeps its first function.
  // Always returns undefined.
  static napi_value registerFunction(napi_env env, napi_callback_info info);

  // JS callback Add(a, b): returns a + b as a number; a missing or
  // non-number argument counts as NaN.
  static napi_value Add(napi_env env, napi_callback_info info);

  // Registered functions by name. Nothing in the bridge reads it; code
  // outside reaches it through GetInstance() (JS thread only).
  std::unordered_map<std::string, JsFunction> registry;
};

#pragma GCC visibility pop
