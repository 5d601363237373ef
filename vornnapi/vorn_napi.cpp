#include "vorn_napi.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "vorn_call_trace.h"
#include "vorn_log.h"
#include "zanto/bridge/process.h"
#include "zanto/bridge/trace.h"

namespace {

// Lets operations in until the instance's destruction starts, which then
// waits (bounded) for those running. This library's own: it shares nothing
// with the bridge's libraries. Constant-initialised and never destroyed, so
// still readable while and after the instance is destroyed.
constinit zanto::NeverDestroyed<zanto::ExitGate> operations;  // NOLINT(cert-err58-cpp): constinit, nothing runs at load

// The instance as fork handlers see it: set once its worker runs, cleared
// when destruction starts.
// NOLINTBEGIN(cert-err58-cpp): constinit, nothing runs at load
constinit zanto::NeverDestroyed<std::atomic<VornNapi*>> forkableInstance{nullptr};
constinit zanto::NeverDestroyed<std::atomic<bool>> forkHandlersRegistered{false};
// NOLINTEND(cert-err58-cpp)
// The instance whose mutexes the forking thread holds; that thread alone
// writes and reads it, between the prepare handler and the other two.
VornNapi* lockedForFork = nullptr;

}  // namespace

VornNapi::Access::Access() : open_(operations->enter()) {}

VornNapi::Access::~Access() {
  if (open_) operations->leave();
}

VornNapi& VornNapi::getInstance() {
  static VornNapi instance;
  return instance;
}

VornNapi::VornNapi() {
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 构造函数");
  worker = std::thread(&VornNapi::workerThread, this);
  forkableInstance->store(this);
  // Registered after the platform log's lock was made (see ForkSafeMutex for
  // the order): the dispatcher's mutexes, held while it logs, are taken
  // before the platform log's.
  if (!forkHandlersRegistered->exchange(true)) pthread_atfork(lockForFork, unlockInParent, resetInChild);
}

VornNapi::~VornNapi() {
  // First of all: from here on nothing else touches the fields.
  operations->close();  // refuses later operations, waits for those running
  forkableInstance->store(nullptr);
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 析构函数");
  {
    // Under queueMutex: a worker that has just tested the condition cannot
    // miss this wake-up.
    std::lock_guard<std::mutex> lock(queueMutex);
    stopFlag = true;
  }
  queueCondition.notify_all();
  // A task waiting for its callback's completion (acquire(), no timeout)
  // wakes too: callbacks no longer release the semaphore from here on
  // (operations are closed), so without this the join would wait forever.
  completionSemaphore.release();
  if (worker.joinable()) worker.join();
  clearRegistry();
}

void VornNapi::lockForFork() {
  if (!operations->enter()) return;  // being destroyed: nothing left to keep consistent
  VornNapi* instance = forkableInstance->load();
  if (instance == nullptr) {
    operations->leave();
    return;
  }
  // No operation holds two of these, so taking all three cannot deadlock.
  instance->functionMutex.lock();
  instance->queueMutex.lock();
  instance->envMutex.lock();
  lockedForFork = instance;
}

void VornNapi::unlockInParent() {
  VornNapi* instance = std::exchange(lockedForFork, nullptr);
  if (instance == nullptr) return;
  instance->envMutex.unlock();
  instance->queueMutex.unlock();
  instance->functionMutex.unlock();
  operations->leave();
}

void VornNapi::resetInChild() {
  // Only the forking thread came along; no other thread's operation runs here.
  operations->forgetUsesInChild();
  VornNapi* instance = std::exchange(lockedForFork, nullptr);
  if (instance == nullptr) return;
  instance->envMutex.unlock();
  instance->queueMutex.unlock();
  instance->functionMutex.unlock();
  // The parent's worker did not come along. Its condition variable may still
  // count it as a waiter (destroying it would wait for that waiter forever)
  // and its thread cannot be joined: both are replaced in place, without
  // their destructors. A child gets no worker of its own: its calls could
  // never reach a JS engine, which does not survive fork.
  new (&instance->queueCondition) std::condition_variable;
  new (&instance->worker) std::thread;
  instance->stopFlag = true;
}

void VornNapi::workerThread() {
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 工作线程启动");
  while (!stopFlag) {
    std::shared_ptr<VornThreadSafeContext> context;
    {
      std::unique_lock<std::mutex> lock(queueMutex);
      queueCondition.wait(lock, [this] { return stopFlag || !taskQueue.empty(); });
      if (stopFlag) break;  // calls still queued are dropped
      context = taskQueue.front();
      taskQueue.pop();
      VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 从队列中pop出方法 name=%{public}s", context->name.c_str());
      vorn_trace::callTaken(context.get(), context->name, taskQueue.size());
    }
    VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 工作线程执行方法 name=%{public}s", context->name.c_str());
    try {
      zanto::trace::Span task("vorn task %s", context->name.c_str());
      context->task();
      VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 方法执行完成 name=%{public}s", context->name.c_str());
    } catch (const std::exception& e) {
      VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 执行方法时发生异常 name=%{public}s, error=%{public}s", context->name.c_str(),
                    e.what());
    }
    vorn_trace::callEnded(context.get());  // a call whose callback never ended ends with its task
  }
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 工作线程退出");
}

void VornNapi::initEnvironment(napi_env env) {
  Access access;
  if (!access) return;
  std::lock_guard<std::mutex> lock(envMutex);
  currentEnv = env;
  mainThreadId = std::this_thread::get_id();
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 初始化NAPI环境，记录主线程ID");
}

bool VornNapi::isMainThread() const {
  Access access;
  return access && std::this_thread::get_id() == mainThreadId.load();
}

napi_env VornNapi::getCurrentEnv() const {
  Access access;
  if (!access) return nullptr;
  std::lock_guard<std::mutex> lock(envMutex);
  return currentEnv;
}

void VornNapi::registerJsFunction(const std::string& name, const VornFunction& function) {
  Access access;
  if (!access) return;
  std::lock_guard<std::mutex> lock(functionMutex);
  if (function.isValid()) {
    jsFunctions[name] = function;
    VORN_NAPI_LOG(LOG_INFO, "VornNapi: 注册JS方法成功 name=%{public}s", name.c_str());
  } else {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 注册JS方法失败，方法无效 name=%{public}s", name.c_str());
  }
}

VornFunction VornNapi::getJsFunction(const std::string& name) {
  Access access;
  if (!access) return VornFunction();
  std::lock_guard<std::mutex> lock(functionMutex);
  auto it = jsFunctions.find(name);
  if (it != jsFunctions.end()) {
    VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 获取JS方法成功 name=%{public}s", name.c_str());
    return it->second;
  }
  VORN_NAPI_LOG(LOG_WARN, "VornNapi: JS方法不存在 name=%{public}s", name.c_str());
  return VornFunction();
}

void VornNapi::cleanup() {
  Access access;
  if (!access) return;
  clearRegistry();
}

void VornNapi::clearRegistry() {
  std::lock_guard<std::mutex> lock(functionMutex);
  jsFunctions.clear();
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 清理资源完成");
}

namespace vorn_trace {

namespace {

struct OpenSpan {
  int32_t id = 0;
  std::string name;
};

// The calls whose span is open, by context. Fork-safe: a child forked while
// the worker holds it can still end a span.
struct OpenSpans {
  zanto::ForkSafeMutex mutex;
  std::unordered_map<const VornThreadSafeContext*, OpenSpan> byCall ZANTO_GUARDED_BY(mutex);
};

OpenSpans& openSpans() {
  static zanto::NeverDestroyed<OpenSpans> spans;  // the worker may end a span while the process exits
  return spans.get();
}

}  // namespace

void callTaken(const VornThreadSafeContext* call, const std::string& name, size_t stillQueued) noexcept {
  zanto::trace::count(static_cast<int64_t>(stillQueued), "vorn queue length");
  if (!zanto::trace::on()) return;
  try {
    OpenSpan span{zanto::trace::startAsync("vorn call %s", name.c_str()), name};
    OpenSpans& spans = openSpans();
    zanto::MutexLock lock(spans.mutex);
    spans.byCall[call] = std::move(span);
  } catch (...) {
    // Out of memory: the span stays open in the trace.
  }
}

void callEnded(const VornThreadSafeContext* call) noexcept {
  if (!zanto::trace::on()) return;
  OpenSpan ended;
  {
    OpenSpans& spans = openSpans();
    zanto::MutexLock lock(spans.mutex);
    auto it = spans.byCall.find(call);
    if (it == spans.byCall.end()) return;
    ended = std::move(it->second);
    spans.byCall.erase(it);
  }
  zanto::trace::finishAsync(ended.id, "vorn call %s", ended.name.c_str());
}

}  // namespace vorn_trace
