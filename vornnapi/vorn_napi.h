// VornNapi: the cross-thread call dispatcher. It records the JS thread and
// its env, keeps JavaScript functions by name, and runs queued calls on one
// worker thread in FIFO order; each call reaches the JS thread through its
// own thread-safe function, whose call-JS callback is callJsCallBack.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <queue>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>

#include "vorn_function.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

// One queued call, shared by its producer, the queue, the worker (while
// its task runs) and, by address, callJsCallBack.
struct VornThreadSafeContext {
  std::string name;                                         // for the log lines
  std::function<void()> task;                               // run on the worker thread
  std::function<void(napi_env, napi_value*)> argConverter;  // fills argc values on the JS thread
  size_t argc = 0;
  napi_threadsafe_function tsfn = nullptr;  // this call's thread-safe function
};

// The default counting semaphore: libc++ (the device's) gives it a signed,
// pointer-sized count; libstdc++ caps it at its futex width.
using VornSemaphore = std::counting_semaphore<>;

// Exit and fork:
// - From the start of its destruction (process exit or library unload) the
//   instance refuses every operation silently (empty or null results, no
//   effect, no "VornNapi" line); operations already running are waited for,
//   at most about a second. Code that touches the public fields directly
//   holds a VornNapi::Access for as long as it does; tasks need not, as
//   destruction joins the worker before the fields go. Destruction raises
//   stopFlag and then releases completionSemaphore once, so a task waiting
//   for its callback with acquire() wakes (and finds stopFlag set).
// - A child forked while the worker runs inherits the instance without a
//   worker: the registry and env stay usable, queued calls are never run in
//   the child (its JS engine did not come along), and the child's exit
//   destroys the instance without waiting for the parent's worker.
class VornNapi {
 public:
  // Any thread. The one instance, built (and its worker started) on first
  // use, destroyed at process exit. Throws std::system_error when the worker
  // cannot be started; the next call tries again.
  static VornNapi& getInstance();

  // Any thread. While an Access is open and true, the instance's fields stay
  // alive; false once destruction has started (then touch none of them).
  class Access {
   public:
    Access();
    ~Access();
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    explicit operator bool() const { return open_; }

   private:
    bool open_;
  };

  // JS thread. Records env and the calling thread as the JS ("main") thread.
  void initEnvironment(napi_env env);
  // Any thread. Whether the caller is the recorded JS thread (false before initEnvironment).
  bool isMainThread() const;
  // Any thread. The recorded env, null before initEnvironment.
  napi_env getCurrentEnv() const;
  // Any thread. Stores a copy of a valid record under name (replacing one
  // held there); refuses an invalid one with an error line.
  void registerJsFunction(const std::string& name, const VornFunction& function);
  // Any thread. A copy of the record under name, or an empty record (warn line).
  VornFunction getJsFunction(const std::string& name);
  // Any thread. Empties the registry.
  void cleanup();
  // Worker thread only: its body, started by the constructor. Never throws: a
  // task's std::exception is logged and the loop goes on.
  void workerThread();

  // JS thread. Copies primitive values (string, number, boolean, undefined,
  // null) source[0..argc) into new values target[0..argc), then verifies
  // them. napi_invalid_arg for a null handle or another type, else the failed
  // call's status; napi_ok on success.
  static napi_status deepCopyNapiValue(napi_env env, napi_value* source, size_t argc, napi_value* target);
  // JS thread: call-JS callback of every queued call's thread-safe function.
  // Converts the arguments (one that fails becomes undefined), calls js_cb
  // with the global object as `this`, clears an exception it throws, checks
  // for a confirming result (1 or true), releases the call's tsfn and
  // completionSemaphore exactly once on every path, and reads nothing of the
  // context after that. A null env (teardown) makes no Node-API call but the
  // release. Logs every failure.
  static void callJsCallBack(napi_env env, napi_value js_cb, void* context, void* data);

  VornNapi(const VornNapi&) = delete;
  VornNapi& operator=(const VornNapi&) = delete;

  // Fields, in this order. Producers push onto taskQueue under queueMutex
  // and then notify queueCondition.
  std::unordered_map<std::string, VornFunction> jsFunctions;
  std::mutex functionMutex;
  std::queue<std::shared_ptr<VornThreadSafeContext>> taskQueue;
  std::mutex queueMutex;
  std::condition_variable queueCondition;
  std::thread worker;
  std::atomic<bool> stopFlag{false};
  napi_env currentEnv = nullptr;
  mutable std::mutex envMutex;
  std::atomic<std::thread::id> mainThreadId{};  // atomic: read without envMutex
  VornSemaphore spareSemaphore{1};
  VornSemaphore completionSemaphore{1};  // released once at the end of every callJsCallBack

 private:
  VornNapi();
  ~VornNapi();
  void clearRegistry();
  // pthread_atfork handlers (the instance taken as it is at fork time).
  static void lockForFork();
  static void unlockInParent();
  static void resetInChild();
};

#pragma GCC visibility pop
