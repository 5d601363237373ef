#include "log_helper.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "quenra_log.h"
#include "registration.h"
#include "thread_id.h"

template class Singleton<LogHelper>;

namespace {

// Guards both debug paths; outside the object, whose layout stays as it was.
std::mutex debugPathMutex;

void writeFormatted(const std::string& format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format.c_str(), measure);
  va_end(measure);
  if (length < 0) return;
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format.c_str(), args);
  quenra_log("%s", text.data());
}

}  // namespace

#define ZANTO_LOG_LEVEL_METHOD(level)                          \
  void LogHelper::level(std::string /*tag*/, std::string format, ...) { \
    va_list args;                                              \
    va_start(args, format);                                    \
    writeFormatted(format, args);                              \
    va_end(args);                                              \
  }

ZANTO_LOG_LEVEL_METHOD(info)
ZANTO_LOG_LEVEL_METHOD(debug)
ZANTO_LOG_LEVEL_METHOD(error)
ZANTO_LOG_LEVEL_METHOD(warn)
ZANTO_LOG_LEVEL_METHOD(fatal)

std::string LogHelper::getStrongswanDebugPath() {
  std::lock_guard<std::mutex> lock(debugPathMutex);
  return strongswanDebugPath;
}

void LogHelper::setStrongswanDebugPath(std::string path) {
  std::lock_guard<std::mutex> lock(debugPathMutex);
  strongswanDebugPath = std::move(path);
}

std::string LogHelper::getLogicDebugPath() {
  std::lock_guard<std::mutex> lock(debugPathMutex);
  return logicDebugPath;
}

void LogHelper::setLogicDebugPath(std::string path) {
  std::lock_guard<std::mutex> lock(debugPathMutex);
  logicDebugPath = std::move(path);
}

napi_value LogHelper::registerLogFunction(napi_env env, napi_callback_info info) {
  std::string name;
  napi_ref ref = nullptr;
  if (!zanto::readNamedFunction(env, info, name, ref)) return nullptr;
  char* nameCopy = new char[name.size() + 1];
  std::strcpy(nameCopy, name.c_str());
  JsFunction record(nameCopy, env, ref);
  LogHelper* helper = GetInstance();
  if (helper->hasFunction(nameCopy)) {
    napi_delete_reference(env, ref);  // the name keeps its first function
  } else {
    helper->addJsFunction(nameCopy, &record);
  }
  helper->mainThreadId = zanto::currentThreadId();
  return nullptr;
}

extern "C" char* get_strongswan_debug_path() {
  std::string path = Singleton<LogHelper>::GetInstance()->getStrongswanDebugPath();
  return strdup(path.c_str());
}
