// Engine role: entry points called from native threads or from the JS thread.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addon_util.h"
#include "entry_points.h"
#include "native_threads.h"
#include "zanto/bridge/process.h"

namespace host {

namespace {

struct EngineCall {
  std::string name;
  const EntryInvoker* invoker = nullptr;
  std::vector<EngineArg> args;
};

struct CallRecord {
  std::string name;
  double startMs = 0;
  double endMs = 0;
  int threadId = 0;
};

using zanto::engine::argOf;

// [entryName, ...args] -> EngineCall; throws to JS and returns false on a bad shape.
bool callOf(napi_env env, napi_value array, EngineCall& call) {
  uint32_t length = 0;
  if (napi_get_array_length(env, array, &length) != napi_ok || length == 0) {
    throwError(env, "a call is [entryName, ...args]");
    return false;
  }
  napi_value item;
  napi_get_element(env, array, 0, &item);
  call.name = stringOf(env, item);
  call.invoker = findEntry(call.name);
  if (call.invoker == nullptr) {
    throwError(env, "unknown entry point " + call.name);
    return false;
  }
  for (uint32_t i = 1; i < length; ++i) {
    napi_get_element(env, array, i, &item);
    call.args.push_back(argOf(env, item));
  }
  return true;
}

// Calls begun and returned in this process, on any thread, pauses not
// counted (engineCallsBegun(), engineCallsEnded()).
std::atomic<uint64_t> callsBegun{0};
std::atomic<uint64_t> callsEnded{0};

CallRecord perform(const EngineCall& call) {
  const bool counted = call.name != "enginePause";
  CallRecord record{call.name, monotonicMs(), 0, zanto::currentThreadId()};
  if (counted) callsBegun.fetch_add(1);
  (*call.invoker)(call.args);
  record.endMs = monotonicMs();
  if (counted) callsEnded.fetch_add(1);
  return record;
}

napi_value recordOf(napi_env env, const CallRecord& record) {
  napi_value object;
  napi_create_object(env, &object);
  setProperty(env, object, "name", textOf(env, record.name));
  setProperty(env, object, "start", numberOf(env, record.startMs));
  setProperty(env, object, "end", numberOf(env, record.endMs));
  setProperty(env, object, "threadId", numberOf(env, record.threadId));
  return object;
}

// callOnJsThread([entryName, ...args]): the engine calling from the JS thread.
napi_value callOnJsThread(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  EngineCall call;
  if (!callOf(env, args[0], call)) return nullptr;
  return recordOf(env, perform(call));
}

// callAtEnvCleanup([entryName, ...args]): the engine calling from the JS
// thread while its env is torn down, from an env cleanup hook added now.
// Hooks run last added first: one added before the first registration runs
// after the bridge's own hook for the env.
napi_value callAtEnvCleanup(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto call = std::make_unique<EngineCall>();
  if (!callOf(env, args[0], *call)) return nullptr;
  const auto hook = [](void* arg) { perform(*std::unique_ptr<EngineCall>(static_cast<EngineCall*>(arg))); };
  if (napi_add_env_cleanup_hook(env, hook, call.get()) != napi_ok) return throwError(env, "no cleanup hook");
  call.release();
  return nullptr;
}

// Calls that arrive at their lock in turn: each engine thread makes its
// first call only once the thread before it is known to be waiting in its
// call's line (or further on).
//
// Only the bridge knows the order of arrival at a lock, and starting the
// threads some milliseconds apart does not fix it: a thread started late
// (a loaded machine) overtakes the ones before it. So a thread goes on only
// once its predecessor is done, or its call has been inside the entry point
// for a while and its thread is asleep (kernel state 'S'). Before a call
// joins its line it does microseconds of computation, and sleeps there only
// on a lock held for microseconds; its waits come after: the line, the JS
// thread's answer, the hold. A thread kept off the CPU in that computation
// is runnable ('R'), not asleep, and is waited for. What is left is a
// thread that was kept off the CPU for the whole while and is then caught
// in that microsecond's sleep. Where /proc cannot be read, each thread waits
// for the one before it to be done.
class InTurn {
 public:
  explicit InTurn(size_t threads) : threadIds_(threads), beganMs_(threads), done_(threads) {}

  // Thread `t`, before its first call: waits for thread t - 1 to arrive.
  void awaitTurn(size_t t) const {
    if (t == 0) return;
    const size_t before = t - 1;
    while (!done_[before].load()) {
      const double began = beganMs_[before].load();
      if (began > 0 && monotonicMs() - began >= kInsideMs && asleep(threadIds_[before].load())) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Thread `t`, just before its first call.
  void beginCall(size_t t) {
    threadIds_[t].store(zanto::currentThreadId());
    beganMs_[t].store(monotonicMs());
  }
  void done(size_t t) { done_[t].store(true); }

 private:
  // How long a call must have been inside its entry point before its
  // thread's sleep counts as its wait in line.
  static constexpr double kInsideMs = 5;

  // The thread's kernel state is 'S' (asleep in a wait), read from
  // /proc/self/task/<tid>/stat: the field after the command's closing ')'.
  static bool asleep(int threadId) {
    std::ifstream stat("/proc/self/task/" + std::to_string(threadId) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
  }

  std::vector<std::atomic<int>> threadIds_;
  std::vector<std::atomic<double>> beganMs_;  // 0 until the thread begins its first call
  std::vector<std::atomic<bool>> done_;
};

// engineRun([[call, call, ...], [call, ...]], {inTurn}): one native thread
// per inner list, each making its calls in order. With inTurn, the threads'
// first calls arrive at their locks one after another, in the plan's order
// (InTurn). Resolves to their records per thread.
napi_value engineRun(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  auto plan = std::make_shared<std::vector<std::vector<EngineCall>>>();
  uint32_t threadCount = 0;
  if (napi_get_array_length(env, args[0], &threadCount) != napi_ok)
    return throwError(env, "plan is an array of call lists");
  plan->resize(threadCount);
  for (uint32_t t = 0; t < threadCount; ++t) {
    napi_value list;
    napi_get_element(env, args[0], t, &list);
    uint32_t callCount = 0;
    if (napi_get_array_length(env, list, &callCount) != napi_ok)
      return throwError(env, "plan is an array of call lists");
    for (uint32_t i = 0; i < callCount; ++i) {
      napi_value item;
      napi_get_element(env, list, i, &item);
      EngineCall call;
      if (!callOf(env, item, call)) return nullptr;
      (*plan)[t].push_back(std::move(call));
    }
  }
  bool inTurn = false;
  napi_valuetype optionsType = napi_undefined;
  if (args[1] != nullptr && napi_typeof(env, args[1], &optionsType) == napi_ok && optionsType == napi_object) {
    napi_value flag = nullptr;
    if (napi_get_named_property(env, args[1], "inTurn", &flag) == napi_ok) napi_get_value_bool(env, flag, &inTurn);
  }
  auto records = std::make_shared<std::vector<std::vector<CallRecord>>>(threadCount);
  std::shared_ptr<InTurn> turns = inTurn ? std::make_shared<InTurn>(threadCount) : nullptr;
  return zanto::engine::runOnNativeThreads(
      env, threadCount,
      [plan, records, turns](size_t t) {
        if (turns != nullptr) turns->awaitTurn(t);
        for (const EngineCall& call : (*plan)[t]) {
          if (turns != nullptr && &call == &(*plan)[t].front()) turns->beginCall(t);
          (*records)[t].push_back(perform(call));
        }
        if (turns != nullptr) turns->done(t);
      },
      [records](napi_env jsEnv) {
        return arrayOf(jsEnv, *records, [jsEnv](const std::vector<CallRecord>& thread) {
          return arrayOf(jsEnv, thread, [jsEnv](const CallRecord& record) { return recordOf(jsEnv, record); });
        });
      });
}

napi_value nowMs(napi_env env, napi_callback_info /*info*/) { return numberOf(env, monotonicMs()); }

// engineCallsBegun(), engineCallsEnded(): how many engine calls (of entry
// points; 'enginePause' is none) have begun, and returned, in this process
// so far, on any thread: a JS thread that answers no call can time its
// stall from a call's start, and tell when the engine threads are back
// without it.
napi_value engineCallsBegun(napi_env env, napi_callback_info /*info*/) {
  return numberOf(env, static_cast<double>(callsBegun.load()));
}
napi_value engineCallsEnded(napi_env env, napi_callback_info /*info*/) {
  return numberOf(env, static_cast<double>(callsEnded.load()));
}

}  // namespace

void registerEngine(napi_env env, napi_value exports) {
  exportFunction(env, exports, "callOnJsThread", callOnJsThread);
  exportFunction(env, exports, "callAtEnvCleanup", callAtEnvCleanup);
  exportFunction(env, exports, "engineRun", engineRun);
  exportFunction(env, exports, "nowMs", nowMs);
  exportFunction(env, exports, "engineCallsBegun", engineCallsBegun);
  exportFunction(env, exports, "engineCallsEnded", engineCallsEnded);
}

}  // namespace host
