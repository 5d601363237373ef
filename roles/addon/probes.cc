// Test probes: what the tests read or do that no role reaches by itself
// (HiLog capture, the call-context counter, the call timing scaled down,
// outside use of `mtx`, the JS-thread runner, calls of NapiHelper's records,
// exit timing, the heap in use).
#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <hilog/capture.h>

#include "addon_util.h"
#include "native_threads.h"
#include "zanto/auth/auth_manager.h"
#include "zanto/bridge/call_timing.h"
#include "zanto/bridge/js_function-inl.h"
#include "zanto/bridge/js_function.h"
#include "zanto/bridge/js_thread_runner.h"
#include "zanto/napi/napi_helper.h"

namespace host {

namespace {

// Posts a job that posts its successor from inside the runner's pass, until
// `untilMs` (monotonic); counts the links run.
void postChainLink(const std::shared_ptr<zanto::JsThreadRunner>& runner, double untilMs, std::shared_ptr<int> links) {
  // A refused post ends the chain early; the test sees fewer links.
  (void)runner->post([runner, untilMs, links](napi_env) {
    ++*links;
    if (monotonicMs() < untilMs) postChainLink(runner, untilMs, links);
  });
}

// runnerChain(ms): keeps this JS thread's runner busy with a chain of jobs,
// each posted while the previous one runs, for `ms` milliseconds.
napi_value runnerChain(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  double ms = 0;
  napi_get_value_double(env, args[0], &ms);
  if (!zanto::JsThreadRunner::attach(env)) return throwError(env, "no runner");
  postChainLink(zanto::JsThreadRunner::find(env), monotonicMs() + ms, std::make_shared<int>(0));
  return nullptr;
}

// runnerBacklog(count, msEach): queues `count` jobs on this JS thread's
// runner, each keeping the JS thread busy for `msEach` ms, as a flood of
// dispatcher calls would; returns how many the runner took.
napi_value runnerBacklog(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  int32_t count = 0;
  double msEach = 0;
  napi_get_value_int32(env, args[0], &count);
  napi_get_value_double(env, args[1], &msEach);
  if (!zanto::JsThreadRunner::attach(env)) return throwError(env, "no runner");
  const std::shared_ptr<zanto::JsThreadRunner> runner = zanto::JsThreadRunner::find(env);
  int32_t taken = 0;
  for (int32_t i = 0; i < count; ++i) {
    taken += runner->post([msEach](napi_env) {
      const double until = monotonicMs() + msEach;
      while (monotonicMs() < until) {
      }
    })
                 ? 1
                 : 0;
  }
  return numberOf(env, taken);
}

// callNapiHelper(name, n, form): calls the record NapiHelper holds under name
// (the empty record if none) with the number n, as an entry point would:
// form "direct" on this JS thread, returning undefined; "thread-safe" from a
// native thread, returning a promise settled once that thread has returned.
napi_value callNapiHelper(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  const std::string name = stringOf(env, args[0]);
  int32_t n = 0;
  napi_get_value_int32(env, args[1], &n);
  const std::string form = stringOf(env, args[2]);
  const auto& registry = NapiHelper::GetInstance()->registry;
  const auto it = registry.find(name);
  JsFunction record = it == registry.end() ? JsFunction(nullptr, nullptr, nullptr) : it->second;
  if (form == "direct") {
    record.invoke<void, int>(n);
    return nullptr;
  }
  if (form != "thread-safe") return throwError(env, "form is direct or thread-safe");
  return zanto::engine::runOnNativeThreads(
      env, 1, [record, n](size_t) mutable { record.invokeThreadSafe2<void, int>(n); },
      [](napi_env jsEnv) { return undefinedOf(jsEnv); });
}

// heapInUse(): bytes the C library's allocator has handed out and not had
// back (glibc), for measuring what pending calls cost.
napi_value heapInUse(napi_env env, napi_callback_info /*info*/) {
  return numberOf(env, static_cast<double>(mallinfo2().uordblks));
}

napi_value liveCallContexts(napi_env env, napi_callback_info /*info*/) {
  return numberOf(env, static_cast<double>(zanto::liveCallContexts()));
}

// lockMtx() / unlockMtx(): outside code using libzanto_auth's mutex.
napi_value lockMtx(napi_env /*env*/, napi_callback_info /*info*/) {
  mtx.lock();
  return nullptr;
}
napi_value unlockMtx(napi_env /*env*/, napi_callback_info /*info*/) {
  mtx.unlock();
  return nullptr;
}

napi_value hilogCapture(napi_env /*env*/, napi_callback_info /*info*/) {
  hilog_standin::startCapture();
  return nullptr;
}

napi_value hilogEcho(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  bool on = true;
  napi_get_value_bool(env, args[0], &on);
  hilog_standin::setStderrEcho(on);
  return nullptr;
}

// hilogTake(): the lines kept since the last take, as {level, domain, tag,
// text, format}.
napi_value hilogTake(napi_env env, napi_callback_info /*info*/) {
  return arrayOf(env, hilog_standin::takeCaptured(), [env](const auto& line) {
    napi_value item;
    napi_create_object(env, &item);
    setProperty(env, item, "level", numberOf(env, line.level));
    setProperty(env, item, "domain", numberOf(env, line.domain));
    setProperty(env, item, "tag", textOf(env, line.tag));
    setProperty(env, item, "text", textOf(env, line.text));
    setProperty(env, item, "format", textOf(env, line.format));
    return item;
  });
}

int lingerMs = 0;

void linger() { std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs)); }

// lingerAtExit(ms): the process, once exiting, spends `ms` after every
// static object constructed from now on has been destroyed, as a process
// with slow exit handlers does; threads still running meet that state.
napi_value lingerAtExit(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  int32_t ms = 0;
  napi_get_value_int32(env, args[0], &ms);
  lingerMs = ms;
  std::atexit(linger);
  return nullptr;
}

// scaleCallTiming(waitMs, holdMs): the thread-safe calls' wait limit and
// hold from now on in this process (tests only, before any call). Returns
// the values in force before, as [waitMs, holdMs].
napi_value scaleCallTiming(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  int32_t waitMs = 0;
  int32_t holdMs = 0;
  if (napi_get_value_int32(env, args[0], &waitMs) != napi_ok ||
      napi_get_value_int32(env, args[1], &holdMs) != napi_ok || waitMs <= 0 || holdMs < 0) {
    return throwError(env, "scaleCallTiming(waitMs > 0, holdMs >= 0)");
  }
  napi_value before = nullptr;
  napi_create_array_with_length(env, 2, &before);
  napi_set_element(env, before, 0, numberOf(env, static_cast<double>(zanto::CallTiming::waitLimit().count())));
  napi_set_element(env, before, 1, numberOf(env, static_cast<double>(zanto::CallTiming::hold().count())));
  zanto::CallTiming::state().waitLimitMs.store(waitMs, std::memory_order_relaxed);
  zanto::CallTiming::state().holdMs.store(holdMs, std::memory_order_relaxed);
  return before;
}

// traceFlush(): writes what the host's trace library buffered. It is
// preloaded, never linked (the libraries bind to it weakly), so it is found
// by name among what the process has loaded; false when it is not there.
napi_value traceFlush(napi_env env, napi_callback_info /*info*/) {
  using Flush = bool (*)();
  auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "_ZN15hitrace_standin5flushEv"));
  return booleanOf(env, flush != nullptr && flush());
}

}  // namespace

void registerProbes(napi_env env, napi_value exports) {
  exportFunction(env, exports, "traceFlush", traceFlush);
  exportFunction(env, exports, "liveCallContexts", liveCallContexts);
  exportFunction(env, exports, "runnerBacklog", runnerBacklog);
  exportFunction(env, exports, "heapInUse", heapInUse);
  exportFunction(env, exports, "lockMtx", lockMtx);
  exportFunction(env, exports, "unlockMtx", unlockMtx);
  exportFunction(env, exports, "hilogCapture", hilogCapture);
  exportFunction(env, exports, "hilogEcho", hilogEcho);
  exportFunction(env, exports, "hilogTake", hilogTake);
  exportFunction(env, exports, "runnerChain", runnerChain);
  exportFunction(env, exports, "callNapiHelper", callNapiHelper);
  exportFunction(env, exports, "lingerAtExit", lingerAtExit);
  exportFunction(env, exports, "scaleCallTiming", scaleCallTiming);
}

}  // namespace host
