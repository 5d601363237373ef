// Test probes into the bridge's machinery that no role reaches by itself.
#include <memory>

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

}  // namespace

void registerProbes(napi_env env, napi_value exports) { exportFunction(env, exports, "runnerChain", runnerChain); }

}  // namespace host
