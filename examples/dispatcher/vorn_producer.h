// A producer for the dispatcher (libVornNapi), as an app's native code
// would write one: it queues named calls from the JS thread or from any
// other thread, and each call's task waits for its callback. Lives outside
// the bridge libraries; copy it as it is or as a start.
//
// When a front end needs it: only when its own native code (not the engine,
// whose entry points reach their callbacks by themselves) must call
// JavaScript functions registered with the dispatcher, from threads other
// than the JS thread, one at a time in order, and learn whether each
// callback confirmed (returned 1 or true). A front end that only receives
// the engine's calls needs none of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "zanto/platform_napi.h"

namespace vorn_producer {

using VornArg = std::variant<int, double, bool, std::string>;

// How long a queued call's task waits for its callback before giving up.
constexpr std::chrono::milliseconds kVornCompletionWait{5000};

// Calls a producer keeps in flight at most: queued, being delivered, or not
// yet freed. Past it vornQueueCall refuses, so a flood of calls costs
// bounded memory (a context of about 200 bytes plus its arguments each).
constexpr size_t kMaxCallsInFlight = 10000;

// The dispatcher's worker thread, in a task. Waits for completionSemaphore
// (the end of the call the task delivered) without polling, so it wakes as
// soon as the callback releases it on libstdc++ and libc++ alike. Returns
// true once it was released by a callback; false when `deadline` passed first
// or the dispatcher is being destroyed (its destruction releases it). A
// callback that answers after the deadline still releases it, once: the
// caller that gave up owes that release, and takes it (a permit left over,
// or one more wait) before counting its next call as done.
bool vornAwaitCompletion(std::chrono::steady_clock::time_point deadline);

// JS thread. Records env with the dispatcher (initEnvironment) and readies
// what producers on other threads need to reach this JS thread. Never fails.
void vornAttach(napi_env env);

// Any thread. Queues a call of the function registered under `name`.
// Returns false (and queues nothing) when the dispatcher has no env, the
// name is not registered, or kMaxCallsInFlight calls are in flight (said on
// HiLog), or the JS thread's runner refuses more posted work. On the JS thread it also returns false when the
// call's thread-safe function cannot be made; from other threads that step
// runs later on the JS thread, which logs such a failure and drops the call.
// `emptyConverter` queues a call without an argument converter.
bool vornQueueCall(const std::string& name, std::vector<VornArg> args, bool emptyConverter = false);

}  // namespace vorn_producer
