#include "log_helper.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quenra_log.h"
#include "zanto/bridge/process.h"
#include "zanto/napi/registration.h"

template class Singleton<LogHelper>;

LogHelper::LogHelper() = default;

namespace {

// Guards both debug paths; outside the object, whose layout stays as it was.
// Never destroyed: engine threads may still read the paths while the process
// exits. Made when the library is loaded, before any thread can fork.
zanto::ForkSafeMutex& debugPathMutex() {
  static zanto::NeverDestroyed<zanto::ForkSafeMutex> mutex;
  return mutex.get();
}
// NOLINTNEXTLINE(cert-err58-cpp): made at load on purpose; a failure that early ends the process
[[maybe_unused]] zanto::ForkSafeMutex& pathLockMadeAtLoad = debugPathMutex();

void writeFormatted(const std::string& format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  // The analyser loses track of va_copy when it meets this file a second time
  // in one run (a second compile command): `measure` is copied just above.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): false positive, see above
  int length = std::vsnprintf(nullptr, 0, format.c_str(), measure);
  va_end(measure);
  if (length < 0) return;
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  (void)std::vsnprintf(text.data(), text.size(), format.c_str(), args);  // sized by the first pass
  quenra_log("%s", text.data());
}

}  // namespace

#define ZANTO_LOG_LEVEL_METHOD(level)                                   \
  void LogHelper::level(std::string /*tag*/, std::string format, ...) { \
    va_list args;                                                       \
    va_start(args, format);                                             \
    writeFormatted(format, args);                                       \
    va_end(args);                                                       \
  }

ZANTO_LOG_LEVEL_METHOD(info)
ZANTO_LOG_LEVEL_METHOD(debug)
ZANTO_LOG_LEVEL_METHOD(error)
ZANTO_LOG_LEVEL_METHOD(warn)
ZANTO_LOG_LEVEL_METHOD(fatal)

// The paths' accessors each hold a SingletonUse: false once the process is
// exiting, when the instance may already be destroyed (the exit
// hook, registered when the instance was made, waits for reads in progress
// before the instance's destructor runs).
std::string LogHelper::getStrongswanDebugPath() {
  zanto::SingletonUse access;
  if (!access) return {};
  zanto::MutexLock lock(debugPathMutex());
  return strongswanDebugPath;
}

void LogHelper::setStrongswanDebugPath(std::string path) {
  zanto::SingletonUse access;
  if (!access) return;
  zanto::MutexLock lock(debugPathMutex());
  strongswanDebugPath = std::move(path);
}

std::string LogHelper::getLogicDebugPath() {
  zanto::SingletonUse access;
  if (!access) return {};
  zanto::MutexLock lock(debugPathMutex());
  return logicDebugPath;
}

void LogHelper::setLogicDebugPath(std::string path) {
  zanto::SingletonUse access;
  if (!access) return;
  zanto::MutexLock lock(debugPathMutex());
  logicDebugPath = std::move(path);
}

napi_value LogHelper::registerLogFunction(napi_env env, napi_callback_info info) {
  if (!zanto::registerNamedFunction(
          env, info, [](const std::string& name) { return GetInstance()->hasFunction(name); },
          [](const std::string& name, JsFunction* record) { GetInstance()->addJsFunction(name, record); })) {
    return nullptr;
  }
  GetInstance()->mainThreadId = zanto::currentThreadId();
  return nullptr;
}

extern "C" char* get_strongswan_debug_path() {
  std::string path;
  // Nothing of the instance is touched once the process is exiting.
  if (zanto::SingletonUse access; access) path = Singleton<LogHelper>::GetInstance()->getStrongswanDebugPath();
  return strdup(path.c_str());
}
