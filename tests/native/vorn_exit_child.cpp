// Helper process for the dispatcher's teardown tests: runs one scenario in a
// process that has not touched the dispatcher yet, then leaves through
// exit(), and prints the VornNapi lines logged up to and after the
// dispatcher's static destructor.
#include <hilog/capture.h>
#include <hilog/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zanto/vornnapi/vorn_napi.h"

namespace {

// Threads that keep using the dispatcher while the process exits, and how
// long the printing exit handler lets them go on after its destructor.
constexpr int kLookupThreads = 4;
constexpr auto kLookupsAfterDestruction = std::chrono::milliseconds(30);
bool lookupsRunning = false;

// Every operation of the dispatcher, in a loop that only process exit ends.
void lookUpForever(const VornFunction& record) {
  for (;;) {
    VornNapi& vorn = VornNapi::getInstance();
    vorn.getJsFunction("onState");
    vorn.getJsFunction("missing");
    vorn.registerJsFunction("onState", record);
    vorn.isMainThread();
    vorn.getCurrentEnv();
    vorn.initEnvironment(record.env);
    vorn.cleanup();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void push(const char* name, std::function<void()> task) {
  auto context = std::make_shared<VornThreadSafeContext>();
  context->name = name;
  context->task = std::move(task);
  VornNapi& vorn = VornNapi::getInstance();
  {
    std::lock_guard<std::mutex> lock(vorn.queueMutex);
    vorn.taskQueue.push(std::move(context));
  }
  vorn.queueCondition.notify_one();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  hilog_standin::setStderrEcho(false);
  hilog_standin::startCapture();
  // Registered before the dispatcher exists, so it runs after its destructor.
  std::atexit([] {
    if (lookupsRunning) std::this_thread::sleep_for(kLookupsAfterDestruction);
    for (const auto& line : hilog_standin::takeCaptured()) std::printf("%s\n", line.text.c_str());
    std::fflush(stdout);
  });
  if (std::strcmp(argv[1], "idle") == 0) {
    VornNapi::getInstance();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker waits on an empty queue
  } else if (std::strcmp(argv[1], "queued") == 0) {
    VornNapi::getInstance();
    push("running", [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    push("queued", [] { OH_LOG_Print(LOG_APP, LOG_INFO, 0, "VornNapi", "queued ran"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // "running" is running
  } else if (std::strcmp(argv[1], "awaiting") == 0) {
    // A task waiting without a timeout for a callback that never comes.
    VornNapi::getInstance();
    push("awaiting", [] {
      VornNapi& vorn = VornNapi::getInstance();
      while (vorn.completionSemaphore.try_acquire()) {
      }
      vorn.completionSemaphore.acquire();
      OH_LOG_Print(LOG_APP, LOG_INFO, 0, "VornNapi", "awaiting woke, stopFlag=%{public}d", vorn.stopFlag ? 1 : 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the task waits
  } else if (std::strcmp(argv[1], "lookups") == 0) {
    const VornFunction record(reinterpret_cast<napi_env>(0x10), reinterpret_cast<napi_ref>(0x20), "onState");
    VornNapi::getInstance().registerJsFunction("onState", record);
    lookupsRunning = true;
    for (int i = 0; i < kLookupThreads; ++i) std::thread(lookUpForever, record).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // main() leaves while they run
  } else {
    return 2;
  }
  std::exit(0);
}
