#include "vorn_napi.h"

#include <exception>

#include "vorn_log.h"

VornNapi& VornNapi::getInstance() {
  static VornNapi instance;
  return instance;
}

VornNapi::VornNapi() {
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 构造函数");
  worker = std::thread(&VornNapi::workerThread, this);
}

VornNapi::~VornNapi() {
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 析构函数");
  {
    // Under queueMutex: a worker that has just tested the condition cannot
    // miss this wake-up.
    std::lock_guard<std::mutex> lock(queueMutex);
    stopFlag = true;
  }
  queueCondition.notify_all();
  if (worker.joinable()) worker.join();
  cleanup();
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
    }
    VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 工作线程执行方法 name=%{public}s", context->name.c_str());
    try {
      context->task();
      VORN_NAPI_LOG(LOG_DEBUG, "VornNapi: 方法执行完成 name=%{public}s", context->name.c_str());
    } catch (const std::exception& e) {
      VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 执行方法时发生异常 name=%{public}s, error=%{public}s", context->name.c_str(),
                    e.what());
    }
  }
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 工作线程退出");
}

void VornNapi::initEnvironment(napi_env env) {
  std::lock_guard<std::mutex> lock(envMutex);
  currentEnv = env;
  mainThreadId = std::this_thread::get_id();
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 初始化NAPI环境，记录主线程ID");
}

bool VornNapi::isMainThread() const { return std::this_thread::get_id() == mainThreadId.load(); }

napi_env VornNapi::getCurrentEnv() const {
  std::lock_guard<std::mutex> lock(envMutex);
  return currentEnv;
}

void VornNapi::registerJsFunction(const std::string& name, const VornFunction& function) {
  std::lock_guard<std::mutex> lock(functionMutex);
  if (function.isValid()) {
    jsFunctions[name] = function;
    VORN_NAPI_LOG(LOG_INFO, "VornNapi: 注册JS方法成功 name=%{public}s", name.c_str());
  } else {
    VORN_NAPI_LOG(LOG_ERROR, "VornNapi: 注册JS方法失败，方法无效 name=%{public}s", name.c_str());
  }
}

VornFunction VornNapi::getJsFunction(const std::string& name) {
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
  std::lock_guard<std::mutex> lock(functionMutex);
  jsFunctions.clear();
  VORN_NAPI_LOG(LOG_INFO, "VornNapi: 清理资源完成");
}
