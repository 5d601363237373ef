#include "log_helper.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "zanto/bridge/exit_guard.h"
#include "quenra_log.h"
#include "zanto/napi/registration.h"
#include "zanto/bridge/thread_id.h"

template class Singleton<LogHelper>;

namespace {

void lockDebugPathsForFork();
void unlockDebugPathsAfterFork();

// Guards both debug paths; outside the object, whose layout stays as it was.
// Never destroyed: engine threads may still read the paths while the process
// exits.
std::mutex& debugPathMutex() {
  static std::mutex* const mutex = [] {
    auto* created = new std::mutex;
    // A child forked while another thread copies a path would inherit the
    // lock held and hang at its first read: fork waits for the copy to end.
    pthread_atfork(lockDebugPathsForFork, unlockDebugPathsAfterFork, unlockDebugPathsAfterFork);
    return created;
  }();
  return *mutex;
}

void lockDebugPathsForFork() { debugPathMutex().lock(); }
void unlockDebugPathsAfterFork() { debugPathMutex().unlock(); }

// The path lock is made when the library is loaded, before any thread can
// fork: made lazily, a fork in the middle would leave its guard taken in the
// child, and the child's first path read would block for good.
[[maybe_unused]] std::mutex& pathLockMadeAtLoad = debugPathMutex();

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

// The paths' accessors each hold an exit-guard read scope: false once the
// process is exiting, when the instance may already be destroyed (the exit
// hook, registered when the instance was made, waits for reads in progress
// before the instance's destructor runs).
std::string LogHelper::getStrongswanDebugPath() {
  zanto::RegistryReadScope access;
  if (!access) return {};
  std::lock_guard<std::mutex> lock(debugPathMutex());
  return strongswanDebugPath;
}

void LogHelper::setStrongswanDebugPath(std::string path) {
  zanto::RegistryReadScope access;
  if (!access) return;
  std::lock_guard<std::mutex> lock(debugPathMutex());
  strongswanDebugPath = std::move(path);
}

std::string LogHelper::getLogicDebugPath() {
  zanto::RegistryReadScope access;
  if (!access) return {};
  std::lock_guard<std::mutex> lock(debugPathMutex());
  return logicDebugPath;
}

void LogHelper::setLogicDebugPath(std::string path) {
  zanto::RegistryReadScope access;
  if (!access) return;
  std::lock_guard<std::mutex> lock(debugPathMutex());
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
  if (zanto::RegistryReadScope access; access) path = Singleton<LogHelper>::GetInstance()->getStrongswanDebugPath();
  return strdup(path.c_str());
}
