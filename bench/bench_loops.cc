// Measurements for `make bench`: the bridge's call forms against raw
// Node-API baselines, measured in the same process and run.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "addon_util.h"
#include "native_threads.h"
#include "test_manager.h"
#include "vorn_producer.h"
#include "zanto/bridge/js_function.h"
#include "zanto/bridge/process.h"
#include "zanto/napi/napi_value_converter.h"
#include "zanto/vornnapi/vorn_napi.h"

namespace host {

namespace {

double nsSince(std::chrono::steady_clock::time_point start, int iterations) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / iterations;
}

// The direct form as this design needs it and nothing more, written
// plainly: the callback looked up by name in a registry of records, the
// record copied (its name allocated), the caller's cached thread id against
// the manager's JS thread, then get_global, get_reference_value, the
// arguments converted and the call. No exit gate, no check that the record
// belongs to this thread's live env, no trace point: what no
// implementation of the design can do without.
struct FloorManager {
  int mainThreadId = 0;
  std::unordered_map<std::string, JsFunction> functions;
};

[[gnu::noinline]] void floorTextInt(FloorManager& manager, const char* text, int value) {
  const bool direct = zanto::currentThreadId() == manager.mainThreadId;
  auto it = manager.functions.find(std::string("testManagerTextInt"));
  if (it == manager.functions.end() || !direct) return;
  const JsFunction fn(it->second);
  asm volatile("" : : "r"(fn.name) : "memory");  // the copy is made, as the bridge's is used
  napi_value global = nullptr;
  if (napi_get_global(fn.env, &global) != napi_ok) return;
  napi_value func = nullptr;
  napi_get_reference_value(fn.env, fn.funcRef, &func);
  napi_value argv[2] = {NapiValueConverter::ToNapiValue(fn.env, text), NapiValueConverter::ToNapiValue(fn.env, value)};
  napi_value result = nullptr;
  napi_call_function(fn.env, global, func, 2, argv, &result);
}

// Rounds of benchDirect; each side's best round counts.
constexpr int kDirectRounds = 7;

// benchDirect(fn, iterations) -> {bridgeNs, floorNs, rawNs}: per-call cost
// of the direct form through testManagerTextInt (which must be registered as
// fn, with mainThreadId set to this thread), of the design's floor
// (floorTextInt) and of a raw napi_call_function loop with the same
// arguments. Best of several alternating rounds. JS thread; never throws.
napi_value benchDirect(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  int iterations = 0;
  napi_get_value_int32(env, args[1], &iterations);
  napi_ref ref = nullptr;
  napi_create_reference(env, args[0], 1, &ref);
  FloorManager floor;
  floor.mainThreadId = zanto::currentThreadId();
  floor.functions.try_emplace("testManagerTextInt", zanto::copyRecordName("testManagerTextInt"), env, ref);
  double bridgeBest = 1e18;
  double floorBest = 1e18;
  double rawBest = 1e18;
  for (int round = 0; round < kDirectRounds; ++round) {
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
      floorTextInt(floor, "eth0", i);
      napi_close_handle_scope(env, scope);
    }
    floorBest = std::min(floorBest, nsSince(start, iterations));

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
  setProperty(env, result, "floorNs", numberOf(env, floorBest));
  setProperty(env, result, "rawNs", numberOf(env, rawBest));
  return result;
}

// Baselines of the thread-safe form, both called from a native thread that
// waits for each callback. With a period, call i starts periodMs * i after
// the first (or as soon as call i - 1 was delivered, if that is later): the
// pacing of benchTsfnPaced, so each call finds the JS thread idle, as the
// bridge's calls do. Period 0: back to back.
//   raw     one long-lived thread-safe function (queue size 1) calling fn:
//           one hop, what a caller with a function made in advance pays.
//   floor   the design's two hops written plainly: a long-lived thread-safe
//           function without a JS function takes the call to the JS thread,
//           where it validates fn (global, reference, type) and makes a
//           thread-safe function for this one call, which delivers the call
//           (its index converted as the argument). The bridge must make the
//           per-call function on the JS thread (it needs the env), and
//           Node-API delivers no call within the job that made its function.
struct RawTsfnRun {
  int samples = 0;
  int periodMs = 0;
  bool twoHops = false;
  napi_ref fnRef = nullptr;  // floor: the function the second hop calls
  std::vector<double> callStartMs;
  std::mutex mutex;
  std::condition_variable delivered;
  int deliveredCount = 0;
  napi_threadsafe_function tsfn = nullptr;
  napi_deferred deferred = nullptr;
  std::thread thread;
};

void noteDelivered(RawTsfnRun* run) {
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    ++run->deliveredCount;
  }
  run->delivered.notify_one();
}

// raw's delivery, and floor's second hop (`data` then holds the index).
void rawCallJs(napi_env env, napi_value jsCallback, void* context, void* data) {
  auto* run = static_cast<RawTsfnRun*>(context);
  if (env != nullptr) {
    napi_value global;
    napi_get_global(env, &global);
    napi_value argv[1] = {nullptr};
    size_t argc = 0;
    if (run->twoHops) {
      argv[0] = NapiValueConverter::ToNapiValue(env, static_cast<int>(reinterpret_cast<intptr_t>(data)));
      argc = 1;
    }
    napi_value result;
    napi_call_function(env, global, jsCallback, argc, argv, &result);
  }
  noteDelivered(run);
}

// floor's first hop, on the JS thread: validate, make the call's own
// thread-safe function, queue the call on it.
void floorFirstHop(napi_env env, napi_value /*jsCallback*/, void* context, void* data) {
  auto* run = static_cast<RawTsfnRun*>(context);
  napi_value global = nullptr;
  napi_value func = nullptr;
  napi_valuetype type = napi_undefined;
  napi_value name = nullptr;
  napi_threadsafe_function perCall = nullptr;
  if (env == nullptr || napi_get_global(env, &global) != napi_ok ||
      napi_get_reference_value(env, run->fnRef, &func) != napi_ok || napi_typeof(env, func, &type) != napi_ok ||
      type != napi_function || napi_create_string_utf8(env, "floor", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_threadsafe_function(env, func, nullptr, name, 1, 1, nullptr, nullptr, run, rawCallJs, &perCall) !=
          napi_ok) {
    noteDelivered(run);  // never delivered: the caller must not wait for it
    return;
  }
  napi_call_threadsafe_function(perCall, data, napi_tsfn_blocking);
  napi_release_threadsafe_function(perCall, napi_tsfn_release);
}

void rawFinalize(napi_env env, void* data, void* /*hint*/) {
  std::unique_ptr<RawTsfnRun> run(static_cast<RawTsfnRun*>(data));
  run->thread.join();
  if (run->fnRef != nullptr) napi_delete_reference(env, run->fnRef);
  napi_value starts = arrayOf(env, run->callStartMs, [env](double ms) { return numberOf(env, ms); });
  napi_resolve_deferred(env, run->deferred, starts);
}

// Both baselines: fn, samples[, periodMs = 0] -> Promise of the call start
// times (ms); fn records its own arrival times.
napi_value startTsfnBaseline(napi_env env, napi_callback_info info, bool twoHops) {
  Args<3> args(env, info);
  auto* run = new RawTsfnRun;
  run->twoHops = twoHops;
  napi_get_value_int32(env, args[1], &run->samples);
  if (args[2] != nullptr) napi_get_value_int32(env, args[2], &run->periodMs);
  napi_value promise;
  napi_create_promise(env, &run->deferred, &promise);
  if (twoHops) {
    napi_create_reference(env, args[0], 1, &run->fnRef);
    napi_create_threadsafe_function(env, nullptr, nullptr, textOf(env, "benchTsfnFloor"), 1, 1, run, rawFinalize, run,
                                    floorFirstHop, &run->tsfn);
  } else {
    napi_create_threadsafe_function(env, args[0], nullptr, textOf(env, "benchRawTsfn"), 1, 1, run, rawFinalize, run,
                                    rawCallJs, &run->tsfn);
  }
  run->thread = std::thread([run] {
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < run->samples; ++i) {
      std::this_thread::sleep_until(first + i * std::chrono::milliseconds(run->periodMs));
      run->callStartMs.push_back(monotonicMs());
      napi_call_threadsafe_function(run->tsfn, reinterpret_cast<void*>(static_cast<intptr_t>(i)), napi_tsfn_blocking);
      std::unique_lock<std::mutex> lock(run->mutex);
      run->delivered.wait(lock, [&] { return run->deliveredCount == i + 1; });
    }
    napi_release_threadsafe_function(run->tsfn, napi_tsfn_release);
  });
  return promise;
}

// benchRawTsfn(fn, samples[, periodMs = 0]): the raw baseline. JS thread.
napi_value benchRawTsfn(napi_env env, napi_callback_info info) { return startTsfnBaseline(env, info, false); }

// benchTsfnFloor(fn, samples[, periodMs = 0]): the two-hop floor; fn gets
// the call's index. JS thread.
napi_value benchTsfnFloor(napi_env env, napi_callback_info info) { return startTsfnBaseline(env, info, true); }

// The dispatcher's own share of a call, with the leanest producer it
// admits: one long-lived thread-safe function whose call-JS callback is
// VornNapi::callJsCallBack, calls queued from a native thread with `tsfn`
// null (the shared function is not the call's to release), each task
// queueing its call and waiting for completionSemaphore. No per-call
// function, no hop to the JS thread to make one, no producer log lines:
// what remains is the queue, the worker and callJsCallBack.
struct LeanDispatcherRun {
  int calls = 0;
  napi_threadsafe_function tsfn = nullptr;
  napi_deferred deferred = nullptr;
  std::thread producer;
};

void leanFinalize(napi_env env, void* data, void* /*hint*/) {
  std::unique_ptr<LeanDispatcherRun> run(static_cast<LeanDispatcherRun*>(data));
  run->producer.join();
  napi_resolve_deferred(env, run->deferred, undefinedOf(env));
}

// Worker thread: one call, delivered and waited for as the example producer
// waits (a completion that never comes is given up on, so the bench cannot
// hang the worker).
void leanDeliver(napi_threadsafe_function tsfn, VornThreadSafeContext* call) {
  VornNapi& vorn = VornNapi::getInstance();
  while (vorn.completionSemaphore.try_acquire()) {
    // permits left over: the initial one, or a late completion
  }
  if (napi_call_threadsafe_function(tsfn, call, napi_tsfn_blocking) != napi_ok) return;
  (void)vorn_producer::vornAwaitCompletion(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

// benchDispatcherLean(fn, calls) -> Promise, resolved once every call ran
// and the function is gone: `calls` calls of fn(index) through the
// dispatcher with the lean producer. JS thread, after vornInit.
napi_value benchDispatcherLean(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  auto* run = new LeanDispatcherRun;
  napi_get_value_int32(env, args[1], &run->calls);
  napi_value promise;
  napi_create_promise(env, &run->deferred, &promise);
  if (napi_create_threadsafe_function(env, args[0], nullptr, textOf(env, "benchDispatcherLean"), 0, 1, run,
                                      leanFinalize, nullptr, VornNapi::callJsCallBack, &run->tsfn) != napi_ok) {
    delete run;
    return throwError(env, "benchDispatcherLean: no thread-safe function");
  }
  run->producer = std::thread([run] {
    VornNapi& vorn = VornNapi::getInstance();
    for (int i = 0; i <= run->calls; ++i) {
      auto call = std::make_shared<VornThreadSafeContext>();
      call->name = "bench";
      if (i < run->calls) {
        call->argc = 1;
        call->argConverter = [i](napi_env jsEnv, napi_value* argv) {
          argv[0] = VornNapiValueConverter::ToNapiValue(jsEnv, i);
        };
        call->task = [tsfn = run->tsfn, raw = call.get()] { leanDeliver(tsfn, raw); };
      } else {
        call->task = [tsfn = run->tsfn] { napi_release_threadsafe_function(tsfn, napi_tsfn_release); };  // the last
      }
      {
        std::lock_guard<std::mutex> lock(vorn.queueMutex);
        vorn.taskQueue.push(std::move(call));
      }
      vorn.queueCondition.notify_one();
    }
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
  return zanto::engine::runOnNativeThreads(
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

// benchWakeFloor(samples, answerMs) -> Promise of [µs, ...]: the floor of
// dispatcher_wake_late_us, what waking a thread asleep on a VornSemaphore
// costs on this machine with nothing else on the path. Per sample one native
// thread waits with acquire() (as the example producer's worker does) while
// another busies itself answerMs (as the JS thread answering late does) and
// releases it; each figure is the time from the release to the waiter
// running again. JS thread; throws to JS on a negative number.
napi_value benchWakeFloor(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  int samples = 0;
  double answerMs = 0;
  napi_get_value_int32(env, args[0], &samples);
  napi_get_value_double(env, args[1], &answerMs);
  if (samples < 0 || !(answerMs >= 0)) return throwError(env, "benchWakeFloor(samples, answerMs): no negative numbers");
  struct WakeFloor {
    VornSemaphore asleep{0};  // the waiter is about to wait
    VornSemaphore wake{0};
    std::vector<double> releasedMs, wokeMs;
  };
  auto floor = std::make_shared<WakeFloor>();
  floor->releasedMs.resize(static_cast<size_t>(samples));
  floor->wokeMs.resize(static_cast<size_t>(samples));
  return zanto::engine::runOnNativeThreads(
      env, 2,
      [floor, samples, answerMs](size_t thread) {
        for (size_t i = 0; i < static_cast<size_t>(samples); ++i) {
          if (thread == 0) {
            floor->asleep.release();
            floor->wake.acquire();
            floor->wokeMs[i] = monotonicMs();
          } else {
            floor->asleep.acquire();
            const double answerAt = monotonicMs() + answerMs;
            while (monotonicMs() < answerAt) {
            }
            floor->releasedMs[i] = monotonicMs();
            floor->wake.release();
          }
        }
      },
      [floor](napi_env jsEnv) {
        std::vector<double> lateUs;
        for (size_t i = 0; i < floor->wokeMs.size(); ++i)
          lateUs.push_back((floor->wokeMs[i] - floor->releasedMs[i]) * 1000);
        std::sort(lateUs.begin(), lateUs.end());
        return arrayOf(jsEnv, lateUs, [jsEnv](double us) { return numberOf(jsEnv, us); });
      });
}

// threadCpuUs(): the calling thread's CPU time (its thread CPU clock), µs:
// what the JS thread spends, apart from the time it sleeps.
napi_value threadCpuUs(napi_env env, napi_callback_info /*info*/) {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return numberOf(env, static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3);
}

}  // namespace

void registerBench(napi_env env, napi_value exports) {
  exportFunction(env, exports, "threadCpuUs", threadCpuUs);
  exportFunction(env, exports, "benchDirect", benchDirect);
  exportFunction(env, exports, "benchRawTsfn", benchRawTsfn);
  exportFunction(env, exports, "benchTsfnFloor", benchTsfnFloor);
  exportFunction(env, exports, "benchDispatcherLean", benchDispatcherLean);
  exportFunction(env, exports, "benchTsfnLanes", benchTsfnLanes);
  exportFunction(env, exports, "benchTsfnPaced", benchTsfnPaced);
  exportFunction(env, exports, "benchWakeFloor", benchWakeFloor);
}

}  // namespace host
