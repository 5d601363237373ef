// Runs work on native threads (the engine's role) and settles a promise on
// the JS thread once all of them have returned.
#pragma once

#include <cstddef>
#include <functional>

#include "zanto/platform_napi.h"

namespace host {

// JS thread. Starts `threads` native threads, named "engine <i + 1>",
// running work(i), i = 0.., and returns a promise that, once every thread
// has returned, resolves on the JS thread to result(env). `result` is not
// called if the env is torn down first.
napi_value runOnNativeThreads(napi_env env, size_t threads, std::function<void(size_t)> work,
                              std::function<napi_value(napi_env)> result);

}  // namespace host
