// callJsCallBack against a stand-in engine: this binary defines the few
// Node-API functions it calls (and OH_LOG_Print), which take the place of
// the engine's for libVornNapi. That makes visible what a real engine hides:
// the release of a call's thread-safe function, and when the log reads the
// call's name.
#include <gtest/gtest.h>

#include <hilog/log.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zanto/vornnapi/vorn_napi.h"

namespace {

napi_env envOf(uintptr_t n) { return reinterpret_cast<napi_env>(n); }
napi_value valueOf(uintptr_t n) { return reinterpret_cast<napi_value>(n); }
napi_threadsafe_function tsfnOf(uintptr_t n) { return reinterpret_cast<napi_threadsafe_function>(n); }

using Release = std::pair<napi_threadsafe_function, napi_threadsafe_function_release_mode>;

// What the stand-in engine saw.
struct Engine {
  std::mutex mutex;
  std::vector<std::string> lines;  // tag "VornNapi" only
  std::vector<Release> releases;
  int envCalls = 0;  // calls of functions that need a live env
  // Runs before a line is formatted, with its format.
  std::function<void(const char*)> beforeLine;
};

Engine& engine() {
  static Engine* const instance = new Engine;  // the dispatcher may log at exit
  return *instance;
}

void countEnvCall() {
  std::lock_guard<std::mutex> lock(engine().mutex);
  ++engine().envCalls;
}

// HiLog's "%{public}" becomes plain "%".
std::string printfFormatOf(const char* fmt) {
  std::string out(fmt);
  for (size_t at = out.find("%{public}"); at != std::string::npos; at = out.find("%{public}", at + 1)) {
    out.erase(at + 1, std::strlen("{public}"));
  }
  return out;
}

}  // namespace

extern "C" {

int OH_LOG_Print(LogType /*type*/, LogLevel /*level*/, unsigned int /*domain*/, const char* tag, const char* fmt, ...) {
  std::function<void(const char*)> hook;
  {
    std::lock_guard<std::mutex> lock(engine().mutex);
    hook = engine().beforeLine;
  }
  if (hook) hook(fmt);
  const std::string format = printfFormatOf(fmt);
  va_list args;
  va_start(args, fmt);
  char text[1024];
  int n = std::vsnprintf(text, sizeof text, format.c_str(), args);
  va_end(args);
  if (std::strcmp(tag, "VornNapi") == 0) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().lines.emplace_back(text);
  }
  return n;
}

napi_status napi_get_global(napi_env /*env*/, napi_value* result) {
  countEnvCall();
  *result = valueOf(0x61);
  return napi_ok;
}

napi_status napi_get_undefined(napi_env /*env*/, napi_value* result) {
  countEnvCall();
  *result = valueOf(0x62);
  return napi_ok;
}

// Every call returns the number 1, the confirming result.
napi_status napi_call_function(napi_env /*env*/, napi_value /*recv*/, napi_value /*func*/, size_t /*argc*/,
                               const napi_value* /*argv*/, napi_value* result) {
  countEnvCall();
  *result = valueOf(0x63);
  return napi_ok;
}

napi_status napi_typeof(napi_env /*env*/, napi_value /*value*/, napi_valuetype* result) {
  countEnvCall();
  *result = napi_number;
  return napi_ok;
}

napi_status napi_get_value_double(napi_env /*env*/, napi_value /*value*/, double* result) {
  countEnvCall();
  *result = 1.0;
  return napi_ok;
}

napi_status napi_is_exception_pending(napi_env /*env*/, bool* result) {
  countEnvCall();
  *result = false;
  return napi_ok;
}

napi_status napi_release_threadsafe_function(napi_threadsafe_function tsfn,
                                             napi_threadsafe_function_release_mode mode) {
  std::lock_guard<std::mutex> lock(engine().mutex);
  engine().releases.emplace_back(tsfn, mode);
  return napi_ok;
}

}  // extern "C"

namespace {

class VornCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The worker is started (and has logged that) before anything is kept.
    VornNapi& vorn = VornNapi::getInstance();
    auto started = std::make_shared<std::promise<void>>();
    auto context = std::make_shared<VornThreadSafeContext>();
    context->name = "settle";
    context->task = [started] { started->set_value(); };
    {
      std::lock_guard<std::mutex> lock(vorn.queueMutex);
      vorn.taskQueue.push(context);
    }
    vorn.queueCondition.notify_one();
    started->get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // its last line is out
    drainCompletions();
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().lines.clear();
    engine().releases.clear();
    engine().envCalls = 0;
    engine().beforeLine = nullptr;
  }
  void TearDown() override {
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().beforeLine = nullptr;
  }

  // Takes every permit of completionSemaphore; returns how many there were.
  static int drainCompletions() {
    int permits = 0;
    while (VornNapi::getInstance().completionSemaphore.try_acquire()) ++permits;
    return permits;
  }

  static std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().lines;
  }
};

// A producer may free the call's context as soon as the worker is told; the
// callback's last line must not read it any more.
TEST_F(VornCallbackTest, NothingOfTheContextIsReadOnceTheWorkerIsTold) {
  VornNapi& vorn = VornNapi::getInstance();
  const std::string name = "onTunnelStateChangedWithAName" + std::string(40, 'x');  // on the heap
  auto context = std::make_shared<VornThreadSafeContext>();
  context->name = name;
  context->argConverter = [](napi_env, napi_value*) {};
  context->tsfn = tsfnOf(0x71);
  VornThreadSafeContext* call = context.get();

  std::atomic<bool> freed{false};
  // The producer's task: waits for the completion, then drops the last reference.
  std::thread producer([&vorn, &freed, owned = std::move(context)]() mutable {
    vorn.completionSemaphore.acquire();
    owned.reset();
    freed = true;
  });
  {
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().beforeLine = [&freed](const char* fmt) {
      if (std::strstr(fmt, "通知工作线程执行完毕") == nullptr) return;
      // The worker has been told: let the producer free the context first.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!freed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    };
  }
  VornNapi::callJsCallBack(envOf(0x51), valueOf(0x52), nullptr, call);
  producer.join();

  auto logged = lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "VornNapi: [主线程] 通知工作线程执行完毕 name=" + name);
  EXPECT_EQ(engine().releases, (std::vector<Release>{{tsfnOf(0x71), napi_tsfn_release}}));
}

// A null env: the env is being torn down with the call still queued. The
// call ends as one whose global object cannot be had, with no Node-API call
// that needs an env; its thread-safe function is released all the same.
TEST_F(VornCallbackTest, TornDownEnvReleasesTheCallAndTellsTheWorker) {
  struct Case {
    napi_threadsafe_function tsfn;
    std::vector<Release> released;
  };
  const Case cases[] = {
      {tsfnOf(0x81), {{tsfnOf(0x81), napi_tsfn_release}}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    SetUp();
    VornThreadSafeContext context;
    context.name = "gone";
    context.argc = 2;
    context.argConverter = [](napi_env, napi_value*) { ADD_FAILURE() << "no conversion without an env"; };
    context.tsfn = c.tsfn;
    VornNapi::callJsCallBack(nullptr, nullptr, nullptr, &context);

    EXPECT_EQ(engine().releases, c.released);
    EXPECT_EQ(drainCompletions(), 1) << "the worker is told exactly once";
    EXPECT_EQ(engine().envCalls, 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "VornNapi: [主线程] 开始执行JS回调 name=gone",
                           "VornNapi: 获取全局对象失败, status=1",
                           "VornNapi: [主线程] 通知工作线程执行完毕(错误) name=gone",
                       }));
  }
}

}  // namespace
