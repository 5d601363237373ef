// The JS-facing registration callbacks' one path: read (name, function)
// from the call, reference the function, store a record or refuse a
// duplicate.
#pragma once

#include <string>

#include "zanto/bridge/js_function.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

namespace zanto {

// JS thread only. Throws a JavaScript Error carrying the last Node-API error
// message (or "empty error message") unless an exception is already pending.
inline void throwLastNapiError(napi_env env);

// JS thread only. Reads exactly two arguments, a string and a function, and
// creates a reference (count 1) to the function. On success fills `name`
// (its UTF-8 bytes) and `ref` and returns true. Otherwise returns false after
// throwing "Wrong number of arguments", "Wrong arguments" or the last
// Node-API error; a failed type query returns false without throwing.
[[nodiscard]] inline bool readNamedFunction(napi_env env, napi_callback_info info, std::string& name, napi_ref& ref);

// JS thread only. Reads (name, function) as readNamedFunction does, then,
// unless isRegistered(name), hands store(name, record) a record owning its
// own copy of the name; a duplicate keeps its first function and the new
// reference is deleted. Returns false, with the exception thrown, when the
// call could not be read.
template <typename IsRegistered, typename Store>
[[nodiscard]] bool registerNamedFunction(napi_env env, napi_callback_info info, IsRegistered isRegistered,
                                         Store store) {
  std::string name;
  napi_ref ref = nullptr;
  if (!readNamedFunction(env, info, name, ref)) return false;
  JsFunction record(copyRecordName(name.c_str()), env, ref);
  const std::string stored(record.name);  // a name holding a NUL byte ends there
  if (isRegistered(stored)) {
    napi_delete_reference(env, ref);  // the name keeps its first function
  } else {
    store(stored, &record);
  }
  return true;
}

}  // namespace zanto

#pragma GCC visibility pop

#include "registration-inl.h"
