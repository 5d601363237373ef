// Test probes: what the tests read or do that no role reaches by itself
// (HiLog capture, the call-context counter, outside use of `mtx`, the
// JS-thread runner, exit timing).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <hilog/capture.h>

#include "addon_util.h"
#include "zanto/auth/auth_manager.h"
#include "zanto/bridge/exit_guard.h"
#include "zanto/bridge/js_thread_runner.h"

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

// hilogTake(): the lines kept since the last take, as {level, domain, tag, text}.
napi_value hilogTake(napi_env env, napi_callback_info /*info*/) {
  return arrayOf(env, hilog_standin::takeCaptured(), [env](const auto& line) {
    napi_value item;
    napi_create_object(env, &item);
    setProperty(env, item, "level", numberOf(env, line.level));
    setProperty(env, item, "domain", numberOf(env, line.domain));
    setProperty(env, item, "tag", textOf(env, line.tag));
    setProperty(env, item, "text", textOf(env, line.text));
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

}  // namespace

void registerProbes(napi_env env, napi_value exports) {
  exportFunction(env, exports, "liveCallContexts", liveCallContexts);
  exportFunction(env, exports, "lockMtx", lockMtx);
  exportFunction(env, exports, "unlockMtx", unlockMtx);
  exportFunction(env, exports, "hilogCapture", hilogCapture);
  exportFunction(env, exports, "hilogEcho", hilogEcho);
  exportFunction(env, exports, "hilogTake", hilogTake);
  exportFunction(env, exports, "runnerChain", runnerChain);
  exportFunction(env, exports, "lingerAtExit", lingerAtExit);
}

}  // namespace host
