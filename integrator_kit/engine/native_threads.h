// Runs work on native threads (the engine's role) and settles a promise on
// the JS thread once all of them have returned.
#pragma once

#include <cstddef>
#include <functional>

#include "zanto/platform_napi.h"

namespace zanto::engine {

// JS thread. Starts `threads` native threads, named "engine <firstNumber +
// i>", running work(i), i = 0.., and returns a promise that, once every thread
// has returned, resolves on the JS thread to result(env). `result` is not
// called if the env is torn down first (threads still running then return
// quietly). The promise rejects, with no thread started, when its
// thread-safe function cannot be made. Throws std::system_error when a
// thread cannot start: it and the threads after it never run, and the
// promise settles once the started ones return.
napi_value runOnNativeThreads(napi_env env, size_t threads, std::function<void(size_t)> work,
                              std::function<napi_value(napi_env)> result, size_t firstNumber = 1);

}  // namespace zanto::engine
