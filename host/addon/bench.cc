// Measurements for `make bench`: the bridge's call forms against raw
// Node-API baselines, measured in the same process and run.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addon_util.h"
#include "native_threads.h"
#include "zanto/napi/napi_value_converter.h"
#include "test_manager.h"

namespace host {

namespace {

double nsSince(std::chrono::steady_clock::time_point start, int iterations) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / iterations;
}

// benchDirect(fn, iterations) -> {bridgeNs, rawNs}: per-call cost of the
// direct form through testManagerTextInt (which must be registered as fn, with
// mainThreadId set to this thread) and of a raw napi_call_function loop with
// the same arguments. Best of several alternating rounds.
napi_value benchDirect(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  int iterations = 0;
  napi_get_value_int32(env, args[1], &iterations);
  napi_ref ref = nullptr;
  napi_create_reference(env, args[0], 1, &ref);
  double bridgeBest = 1e18;
  double rawBest = 1e18;
  for (int round = 0; round < 7; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
      napi_handle_scope scope;
      napi_open_handle_scope(env, &scope);
      testManagerTextInt("eth0", i);
      napi_close_handle_scope(env, scope);
    }
    bridgeBest = std::min(bridgeBest, nsSince(start, iterations));

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
      napi_handle_scope scope;
      napi_open_handle_scope(env, &scope);
      napi_value global;
      napi_get_global(env, &global);
      napi_value fn;
      napi_get_reference_value(env, ref, &fn);
      napi_value argv[2] = {NapiValueConverter::ToNapiValue(env, "eth0"), NapiValueConverter::ToNapiValue(env, i)};
      napi_value result;
      napi_call_function(env, global, fn, 2, argv, &result);
      napi_close_handle_scope(env, scope);
    }
    rawBest = std::min(rawBest, nsSince(start, iterations));
  }
  napi_delete_reference(env, ref);
  napi_value result;
  napi_create_object(env, &result);
  setProperty(env, result, "bridgeNs", numberOf(env, bridgeBest));
  setProperty(env, result, "rawNs", numberOf(env, rawBest));
  return result;
}

// Baseline of the thread-safe form: one long-lived thread-safe function with
// queue size 1, called from a native thread that waits for each callback.
// With a period, call i starts periodMs * i after the first (or as soon as
// call i - 1 was delivered, if that is later): the pacing of benchTsfnPaced,
// so each call finds the JS thread idle, as the bridge's calls do. Period 0:
// back to back.
struct RawTsfnRun {
  int samples = 0;
  int periodMs = 0;
  std::vector<double> callStartMs;
  std::mutex mutex;
  std::condition_variable delivered;
  int deliveredCount = 0;
  napi_threadsafe_function tsfn = nullptr;
  napi_deferred deferred = nullptr;
  std::thread thread;
};

void rawCallJs(napi_env env, napi_value jsCallback, void* context, void* /*data*/) {
  auto* run = static_cast<RawTsfnRun*>(context);
  if (env != nullptr) {
    napi_value global;
    napi_get_global(env, &global);
    napi_value result;
    napi_call_function(env, global, jsCallback, 0, nullptr, &result);
  }
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    ++run->deliveredCount;
  }
  run->delivered.notify_one();
}

void rawFinalize(napi_env env, void* data, void* /*hint*/) {
  std::unique_ptr<RawTsfnRun> run(static_cast<RawTsfnRun*>(data));
  run->thread.join();
  napi_value starts = arrayOf(env, run->callStartMs, [env](double ms) { return numberOf(env, ms); });
  napi_resolve_deferred(env, run->deferred, starts);
}

// benchRawTsfn(fn, samples[, periodMs = 0]) -> Promise of the call start
// times (ms); fn records its own arrival times.
napi_value benchRawTsfn(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  auto* run = new RawTsfnRun;
  napi_get_value_int32(env, args[1], &run->samples);
  if (args[2] != nullptr) napi_get_value_int32(env, args[2], &run->periodMs);
  napi_value promise;
  napi_create_promise(env, &run->deferred, &promise);
  napi_create_threadsafe_function(env, args[0], nullptr, textOf(env, "benchRawTsfn"), 1, 1, run, rawFinalize, run,
                                  rawCallJs, &run->tsfn);
  run->thread = std::thread([run] {
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < run->samples; ++i) {
      std::this_thread::sleep_until(first + i * std::chrono::milliseconds(run->periodMs));
      run->callStartMs.push_back(monotonicMs());
      napi_call_threadsafe_function(run->tsfn, nullptr, napi_tsfn_blocking);
      std::unique_lock<std::mutex> lock(run->mutex);
      run->delivered.wait(lock, [&] { return run->deliveredCount == i + 1; });
    }
    napi_release_threadsafe_function(run->tsfn, napi_tsfn_release);
  });
  return promise;
}

// The lanes of benchTsfnPaced: TestManager entry points of distinct argument
// signatures, each passing the sample's index as its first argument (a
// number, or its decimal text). testManagerTextInt is left out: benchDirect's
// callback holds that name.
struct TsfnLane {
  const char* name;
  void (*call)(int index);
};

constexpr TsfnLane kTsfnLanes[] = {
    {"testManagerInt", [](int i) { testManagerInt(i); }},
    {"testManagerIntInt", [](int i) { testManagerIntInt(i, 0); }},
    {"testManagerIntLongTextText", [](int i) { testManagerIntLongTextText(i, 0, "a", "b"); }},
    {"testManagerText", [](int i) { testManagerText(std::to_string(i).c_str()); }},
    {"testManagerMutableText", [](int i) { testManagerMutableText(std::to_string(i).data()); }},
    {"testManagerTextAsString", [](int i) { testManagerTextAsString(std::to_string(i).c_str()); }},
    {"testManagerTextTextBool", [](int i) { testManagerTextTextBool(std::to_string(i).c_str(), "b", true); }},
};
constexpr size_t kTsfnLaneCount = std::size(kTsfnLanes);

// Lets every lane's thread start before the first slot.
constexpr std::chrono::milliseconds kTsfnPacedLeadIn{20};

// benchTsfnLanes() -> the entry-point names benchTsfnPaced calls; each needs
// a TestManager callback that takes the index from its first argument. JS
// thread; never fails.
napi_value benchTsfnLanes(napi_env env, napi_callback_info /*info*/) {
  return arrayOf(env, kTsfnLanes, [env](const TsfnLane& lane) { return textOf(env, lane.name); });
}

// benchTsfnPaced(samples, periodMs) -> Promise of the call start times (ms),
// by sample index. Engine-thread calls through the thread-safe form, one
// every periodMs: sample i is made by lane i % lanes on that lane's own
// thread. A call holds its caller 100 ms and calls of one signature run one
// after another, so one signature alone gives ten samples a second; lanes of
// distinct signatures give one sample per period, while the JS thread still
// meets them one at a time (periodMs * lanes must exceed the hold). JS
// thread; throws to JS on a negative number.
napi_value benchTsfnPaced(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  int samples = 0;
  int periodMs = 0;
  napi_get_value_int32(env, args[0], &samples);
  napi_get_value_int32(env, args[1], &periodMs);
  if (samples < 0 || periodMs < 0) return throwError(env, "benchTsfnPaced(samples, periodMs): no negative numbers");
  auto startMs = std::make_shared<std::vector<double>>(static_cast<size_t>(samples), 0.0);
  const auto firstSlot = std::chrono::steady_clock::now() + kTsfnPacedLeadIn;
  const std::chrono::milliseconds period(periodMs);
  return runOnNativeThreads(
      env, kTsfnLaneCount,
      [startMs, firstSlot, period, samples](size_t lane) {
        for (int i = static_cast<int>(lane); i < samples; i += static_cast<int>(kTsfnLaneCount)) {
          std::this_thread::sleep_until(firstSlot + i * period);
          (*startMs)[static_cast<size_t>(i)] = monotonicMs();
          kTsfnLanes[lane].call(i);
        }
      },
      [startMs](napi_env jsEnv) {
        return arrayOf(jsEnv, *startMs, [jsEnv](double ms) { return numberOf(jsEnv, ms); });
      });
}

}  // namespace

void registerBench(napi_env env, napi_value exports) {
  exportFunction(env, exports, "benchDirect", benchDirect);
  exportFunction(env, exports, "benchRawTsfn", benchRawTsfn);
  exportFunction(env, exports, "benchTsfnLanes", benchTsfnLanes);
  exportFunction(env, exports, "benchTsfnPaced", benchTsfnPaced);
}

}  // namespace host
