// The JS-facing registration callbacks' shared steps: read (name, function)
// from the call and reference the function.
#pragma once

#include <string>

#include "zanto/platform_napi.h"

namespace zanto {

// JS thread only. Throws a JavaScript Error carrying the last Node-API error
// message (or "empty error message") unless an exception is already pending.
void throwLastNapiError(napi_env env);

// JS thread only. Reads exactly two arguments, a string and a function, and
// creates a reference (count 1) to the function. On success fills `name`
// (its UTF-8 bytes) and `ref` and returns true. Otherwise returns false after
// throwing "Wrong number of arguments", "Wrong arguments" or the last
// Node-API error; a failed type query returns false without throwing.
bool readNamedFunction(napi_env env, napi_callback_info info, std::string& name, napi_ref& ref);

}  // namespace zanto
