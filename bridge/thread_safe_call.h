// The thread-safe call form, per argument signature: what depends on a
// call's arguments (their capture and conversion) is header code here; the
// rest runs in libzanto_napi, compiled once (napi/thread_safe_call.cpp):
//
//   1. argument capture      calling thread (callThreadSafe, here)
//   2. the call's place      the lanes (call_lane.h), carried out by the
//                            driver (call_driver.h): behind its thread's
//                            own handed-off call, then in its signature's line
//   3. validation attempts   JS thread, up to lane::kAttempts; the waiting
//                            caller pauses between them
//   4. queueing              JS thread: a thread-safe function for this call
//   5. the hold              calling thread, CallTiming::hold()
//   6. callJs                JS thread: the delivery
//
// The calling thread waits on its own call until the lanes let it act, or
// its deadline (CallTiming::waitLimit() from the moment it was made). A call
// whose time is up before an attempt runs is handed off: the caller
// returns, the call keeps its place, and the JS thread carries it on when it
// gets to it, with the same steps and lines, without the hold or the
// pauses. Handed-off calls are capped per env; past the cap a call is
// dropped, said on HiLog.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "js_function.h"
#include "zanto/napi/napi_value_converter.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

// The call's context: what the JS thread needs to deliver the call. Made by
// the calling thread, freed on the JS thread once delivered (or where
// queueing it failed), always by libzanto_napi.
struct JsCallContext {
  size_t argc = 0;
  napi_threadsafe_function tsfn = nullptr;
  // Given the JS thread's env and room for argc values, fills in the arguments.
  std::function<void(napi_env, napi_value*)> argConverter;
  // A handed-off call queued to JavaScript holds its place under its env's
  // cap until its context goes (set once queued; 0 otherwise).
  uint64_t handedOffEnv = 0;
  size_t handedOffBytes = 0;
  napi_env handedOffTo = nullptr;  // names the trace's counter of its env's pending hand-offs
  // The call's async trace span ("zanto call <callback>"), 0 when not
  // tracing: it ends when the context goes, delivered or not.
  int32_t traceId = 0;
  std::string callbackName;  // for the span, and the line saying what the callback threw
};

namespace zanto {

using Clock = std::chrono::steady_clock;

namespace lane {
// A signature's lane as the process names it: the address of the one
// exported object of this type per signature (`globalCallMutex`).
struct LaneName {
  unsigned char unused = 0;
};
}  // namespace lane

// Any thread. Thread-safe calls whose context still exists (queued, or not
// yet freed); for diagnostics. Never fails.
size_t liveCallContexts();

namespace detail {

// 1. Argument capture. The arguments are kept until the JS thread converts
// them: texts are copied, so the caller may free them as soon as the call
// returns. textBytes: what the kept copy of a text costs, counted against
// the env's cap when the call is handed off.
template <typename T>
struct Captured {
  static T keep(T value) { return value; }
  static size_t textBytes(const T& /*value*/) { return 0; }
};
template <>
struct Captured<const char*> {
  static std::string keep(const char* text) { return textOrEmpty(text); }
  static size_t textBytes(const char* text) { return std::strlen(textOrEmpty(text)); }
};
template <>
struct Captured<std::string> {
  static std::string keep(std::string text) { return text; }
  static size_t textBytes(const std::string& text) { return text.size(); }
};
template <>
struct Captured<char*> : Captured<const char*> {};

template <typename... Args>
std::function<void(napi_env, napi_value*)> makeArgConverter(Args... args) {
  return [kept = std::make_tuple(Captured<Args>::keep(args)...)](napi_env env, napi_value* argv) {
    std::apply(
        [env, argv](const auto&... values) {
          size_t i = 0;
          ((argv[i++] = NapiValueConverter::ToNapiValue(env, values)), ...);
        },
        kept);
  };
}

// Any thread. Steps 2 to 6 for a call whose arguments `ctx` holds (taken
// over): returns by the deadline (steady-clock nanoseconds; plus what an
// attempt under way, a pause and the hold take), the call queued, failed or
// handed off, each said on HiLog. Plain types only: it is libzanto_napi's
// export to every library, whichever C++ runtime built it. Never throws.
void runThreadSafeCall(const JsFunction& fn, const lane::LaneName& lane, int64_t deadlineNs, JsCallContext* ctx,
                       size_t textBytes) noexcept;

// Any thread. The thread-safe form in the signature's lane `lane`. Throws
// std::bad_alloc when the call cannot even be recorded.
template <typename... Args>
void callThreadSafe(const JsFunction& fn, const lane::LaneName& lane, Clock::time_point deadline, Args... args) {
  auto ctx = std::make_unique<JsCallContext>();
  ctx->argc = sizeof...(Args);
  ctx->argConverter = makeArgConverter(args...);
  const size_t textBytes = (size_t{0} + ... + Captured<Args>::textBytes(args));
  runThreadSafeCall(fn, lane, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count(),
                    ctx.release(), textBytes);
}

}  // namespace detail
}  // namespace zanto

#pragma GCC visibility pop
