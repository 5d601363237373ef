// The dispatcher seen from JavaScript: the app's side of libVornNapi.
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "addon_util.h"
#include "native_threads.h"
#include "vorn_producer.h"
#include "zanto/bridge/process.h"
#include "zanto/vornnapi/vorn_napi.h"

namespace host {

using vorn_producer::VornArg;
using vorn_producer::vornAttach;
using vorn_producer::vornQueueCall;

namespace {

// [[kind, value], ...] with kind int | double | bool | string.
std::vector<VornArg> vornArgsOf(napi_env env, napi_value list) {
  std::vector<VornArg> args;
  uint32_t count = 0;
  if (napi_get_array_length(env, list, &count) != napi_ok) return args;
  for (uint32_t i = 0; i < count; ++i) {
    napi_value pair, kindValue, value;
    napi_get_element(env, list, i, &pair);
    napi_get_element(env, pair, 0, &kindValue);
    napi_get_element(env, pair, 1, &value);
    std::string kind = stringOf(env, kindValue);
    if (kind == "int") {
      int32_t v = 0;
      napi_get_value_int32(env, value, &v);
      args.emplace_back(static_cast<int>(v));
    } else if (kind == "double") {
      double v = 0;
      napi_get_value_double(env, value, &v);
      args.emplace_back(v);
    } else if (kind == "bool") {
      bool v = false;
      napi_get_value_bool(env, value, &v);
      args.emplace_back(v);
    } else {
      args.emplace_back(stringOf(env, value));
    }
  }
  return args;
}

napi_value vornInit(napi_env env, napi_callback_info /*info*/) {
  vornAttach(env);
  return nullptr;
}

napi_value vornIsMainThread(napi_env env, napi_callback_info /*info*/) {
  return booleanOf(env, VornNapi::getInstance().isMainThread());
}

// vornRegister(name, fn[, recordName]): registers fn; recordName (default
// name) lets a test register an invalid, nameless record.
napi_value vornRegister(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  std::string name = stringOf(env, args[0]);
  napi_ref ref = nullptr;
  if (napi_create_reference(env, args[1], 1, &ref) != napi_ok) return throwError(env, "cannot reference value");
  std::string recordName = args[2] != nullptr ? stringOf(env, args[2]) : name;
  VornNapi::getInstance().registerJsFunction(name, VornFunction(env, ref, recordName));
  return nullptr;
}

// vornQueue(name, [[kind, value], ...][, {emptyConverter}]): a producer on the JS thread.
napi_value vornQueue(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  bool emptyConverter = false;
  if (args[2] != nullptr) {
    napi_value flag;
    if (napi_get_named_property(env, args[2], "emptyConverter", &flag) == napi_ok)
      napi_get_value_bool(env, flag, &emptyConverter);
  }
  return booleanOf(env, vornQueueCall(stringOf(env, args[0]), vornArgsOf(env, args[1]), emptyConverter));
}

// vornQueueFromEngine([[name, [[kind, value], ...]], ...]): a producer on
// a native thread, queueing the calls in order. Resolves to which were queued.
napi_value vornQueueFromEngine(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto calls = std::make_shared<std::vector<std::pair<std::string, std::vector<VornArg>>>>();
  uint32_t count = 0;
  napi_get_array_length(env, args[0], &count);
  for (uint32_t i = 0; i < count; ++i) {
    napi_value call, name, list;
    napi_get_element(env, args[0], i, &call);
    napi_get_element(env, call, 0, &name);
    napi_get_element(env, call, 1, &list);
    calls->emplace_back(stringOf(env, name), vornArgsOf(env, list));
  }
  auto queued = std::make_shared<std::vector<bool>>();
  return zanto::engine::runOnNativeThreads(
      env, 1,
      [calls, queued](size_t) {
        for (auto& [name, callArgs] : *calls) queued->push_back(vornQueueCall(name, callArgs));
      },
      [queued](napi_env jsEnv) { return arrayOf(jsEnv, *queued, [jsEnv](bool q) { return booleanOf(jsEnv, q); }); });
}

// When the worker runs again after each of a series of calls: the markers'
// times, and the promise to settle once the last marker ran.
struct WakeRun {
  std::vector<double> wokeMs;
  napi_deferred deferred = nullptr;
  napi_threadsafe_function settle = nullptr;
};

void settleWakeRun(napi_env env, napi_value /*js_cb*/, void* context, void* /*data*/) {
  std::unique_ptr<WakeRun> run(static_cast<WakeRun*>(context));
  if (env == nullptr) return;
  napi_resolve_deferred(env, run->deferred, arrayOf(env, run->wokeMs, [env](double ms) { return numberOf(env, ms); }));
  napi_release_threadsafe_function(run->settle, napi_tsfn_release);
}

// vornWakeTimes(name, count) -> Promise of [ms, ...]: queues `count` calls of
// `name` (no arguments) through the example producer, from this JS thread,
// each followed on the worker's queue by a marker task that takes nowMs():
// the worker's first step after the call's task (its wait for the callback)
// returned. Resolves to the markers' times, in order (NaN for a call the
// producer refused). JS thread, after vornInit there; throws otherwise.
napi_value vornWakeTimes(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  const std::string name = stringOf(env, args[0]);
  int32_t count = 0;
  if (napi_get_value_int32(env, args[1], &count) != napi_ok || count <= 0) {
    return throwError(env, "vornWakeTimes(name, count > 0)");
  }
  // Off the recorded JS thread the producer would queue its calls later,
  // behind the markers.
  if (!VornNapi::getInstance().isMainThread())
    return throwError(env, "vornWakeTimes: call vornInit on this thread first");
  auto run = std::make_unique<WakeRun>();
  run->wokeMs.assign(static_cast<size_t>(count), std::numeric_limits<double>::quiet_NaN());
  napi_value promise = nullptr;
  napi_create_promise(env, &run->deferred, &promise);
  if (napi_create_threadsafe_function(env, nullptr, nullptr, textOf(env, "vornWakeTimes"), 0, 1, run.get(), nullptr,
                                      run.get(), settleWakeRun, &run->settle) != napi_ok) {
    return throwError(env, "vornWakeTimes: no thread-safe function");
  }
  WakeRun* shared = run.release();  // settleWakeRun frees it
  const auto pushTask = [](std::string taskName, std::function<void()> task) {
    auto context = std::make_shared<VornThreadSafeContext>();
    context->name = std::move(taskName);
    context->task = std::move(task);
    VornNapi::Access access;
    if (!access) return;  // the process is exiting: nothing runs any more
    VornNapi& vorn = VornNapi::getInstance();
    {
      std::lock_guard<std::mutex> lock(vorn.queueMutex);
      vorn.taskQueue.push(std::move(context));
    }
    vorn.queueCondition.notify_one();
  };
  for (int32_t i = 0; i < count && vornQueueCall(name, {}); ++i) {
    pushTask("wake marker", [shared, i] { shared->wokeMs[static_cast<size_t>(i)] = monotonicMs(); });
  }
  pushTask("wake run settled",
           [shared] { napi_call_threadsafe_function(shared->settle, nullptr, napi_tsfn_blocking); });
  return promise;
}

// vornCallInPlace(fn, [[kind, value], ...], name): callJsCallBack on this
// thread with a context that has no thread-safe function.
napi_value vornCallInPlace(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  VornThreadSafeContext context;
  context.name = stringOf(env, args[2]);
  std::vector<VornArg> callArgs = vornArgsOf(env, args[1]);
  context.argc = callArgs.size();
  context.argConverter = [&callArgs](napi_env jsEnv, napi_value* argv) {
    for (size_t i = 0; i < callArgs.size(); ++i) {
      argv[i] =
          std::visit([jsEnv](const auto& v) { return VornNapiValueConverter::ToNapiValue(jsEnv, v); }, callArgs[i]);
    }
  };
  VornNapi::callJsCallBack(env, args[0], nullptr, &context);
  return nullptr;
}

// vornDeepCopy(values[, nullHandleAt]) -> {status, copies}; a null target
// handle shows as the string "<null handle>".
napi_value vornDeepCopy(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  uint32_t count = 0;
  napi_get_array_length(env, args[0], &count);
  std::vector<napi_value> source(count), target(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) napi_get_element(env, args[0], i, &source[i]);
  int32_t nullAt = -1;
  if (args[1] != nullptr) napi_get_value_int32(env, args[1], &nullAt);
  if (nullAt >= 0 && static_cast<uint32_t>(nullAt) < count) source[nullAt] = nullptr;
  napi_status status = VornNapi::deepCopyNapiValue(env, source.data(), count, target.data());
  napi_value result, copies;
  napi_create_object(env, &result);
  napi_create_array(env, &copies);
  for (uint32_t i = 0; i < count; ++i) {
    napi_set_element(env, copies, i, target[i] != nullptr ? target[i] : textOf(env, "<null handle>"));
  }
  setProperty(env, result, "status", numberOf(env, status));
  setProperty(env, result, "copies", copies);
  setProperty(env, result, "sameHandles", booleanOf(env, count > 0 && target[0] == source[0]));
  return result;
}

// vornToCpp(kind, value) -> {ok, out}; vornToJs(kind, value) -> the value.
napi_value vornToCpp(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  std::string kind = stringOf(env, args[0]);
  napi_value result;
  napi_create_object(env, &result);
  bool ok = false;
  napi_value out = nullptr;
  if (kind == "int") {
    int v = 12345;
    ok = VornNapiValueConverter::ToCppValue(env, args[1], v);
    out = numberOf(env, v);
  } else if (kind == "double") {
    double v = -1.5;
    ok = VornNapiValueConverter::ToCppValue(env, args[1], v);
    out = numberOf(env, v);
  } else if (kind == "bool") {
    bool v = true;
    ok = VornNapiValueConverter::ToCppValue(env, args[1], v);
    out = booleanOf(env, v);
  } else {
    std::string v = "unchanged";
    ok = VornNapiValueConverter::ToCppValue(env, args[1], v);
    out = textOf(env, v);
  }
  setProperty(env, result, "ok", booleanOf(env, ok));
  setProperty(env, result, "out", out);
  return result;
}

napi_value vornToJs(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  std::string kind = stringOf(env, args[0]);
  napi_value made = nullptr;
  if (kind == "int") {
    int32_t v = 0;
    napi_get_value_int32(env, args[1], &v);
    made = VornNapiValueConverter::ToNapiValue(env, static_cast<int>(v));
  } else if (kind == "double") {
    double v = 0;
    napi_get_value_double(env, args[1], &v);
    made = VornNapiValueConverter::ToNapiValue(env, v);
  } else if (kind == "bool") {
    bool v = false;
    napi_get_value_bool(env, args[1], &v);
    made = VornNapiValueConverter::ToNapiValue(env, v);
  } else {
    made = VornNapiValueConverter::ToNapiValue(env, stringOf(env, args[1]));
  }
  return made != nullptr ? made : textOf(env, "<null handle>");
}

}  // namespace

void registerDispatcher(napi_env env, napi_value exports) {
  exportFunction(env, exports, "vornInit", vornInit);
  exportFunction(env, exports, "vornIsMainThread", vornIsMainThread);
  exportFunction(env, exports, "vornRegister", vornRegister);
  exportFunction(env, exports, "vornQueue", vornQueue);
  exportFunction(env, exports, "vornQueueFromEngine", vornQueueFromEngine);
  exportFunction(env, exports, "vornCallInPlace", vornCallInPlace);
  exportFunction(env, exports, "vornWakeTimes", vornWakeTimes);
  exportFunction(env, exports, "vornDeepCopy", vornDeepCopy);
  exportFunction(env, exports, "vornToCpp", vornToCpp);
  exportFunction(env, exports, "vornToJs", vornToJs);
}

}  // namespace host
