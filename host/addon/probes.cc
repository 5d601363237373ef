// Test probes into the bridge's machinery that no role reaches by itself.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "addon_util.h"
#include "js_thread_runner.h"

namespace host {

namespace {

// Posts a job that posts its successor from inside the runner's pass, until
// `untilMs` (monotonic); counts the links run.
void postChainLink(const std::shared_ptr<zanto::JsThreadRunner>& runner, double untilMs, std::shared_ptr<int> links) {
  runner->post([runner, untilMs, links](napi_env) {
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

}  // namespace

void registerProbes(napi_env env, napi_value exports) {
  exportFunction(env, exports, "runnerChain", runnerChain);
  exportFunction(env, exports, "lingerAtExit", lingerAtExit);
}

}  // namespace host
