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

#include "vorn_napi.h"

namespace {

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
  } else {
    return 2;
  }
  std::exit(0);
}
