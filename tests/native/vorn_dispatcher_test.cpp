// The dispatcher core without JavaScript: registry, main thread, the worker
// queue, and teardown (in child processes, through the real exit path).
#include <gtest/gtest.h>

#include <hilog/capture.h>
#include <hilog/log.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "zanto/vornnapi/vorn_napi.h"

namespace {

napi_env envOf(uintptr_t n) { return reinterpret_cast<napi_env>(n); }
napi_ref refOf(uintptr_t n) { return reinterpret_cast<napi_ref>(n); }

std::vector<std::string> vornNapiLines() {
  std::vector<std::string> out;
  for (const auto& line : hilog_standin::takeCaptured()) {
    // Lines of the SetUp's settling call may still trail in.
    if (line.tag == "VornNapi" && line.text.find("name=settle") == std::string::npos) out.push_back(line.text);
  }
  return out;
}

void push(std::shared_ptr<VornThreadSafeContext> context) {
  VornNapi& vorn = VornNapi::getInstance();
  {
    std::lock_guard<std::mutex> lock(vorn.queueMutex);
    vorn.taskQueue.push(std::move(context));
  }
  vorn.queueCondition.notify_one();
}

std::shared_ptr<VornThreadSafeContext> contextOf(std::string name, std::function<void()> task) {
  auto context = std::make_shared<VornThreadSafeContext>();
  context->name = std::move(name);
  context->task = std::move(task);
  return context;
}

class VornDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hilog_standin::setStderrEcho(false);
    // Let the worker start (and log that) before lines are kept.
    std::promise<void> settled;
    push(contextOf("settle", [&] { settled.set_value(); }));
    settled.get_future().wait();
    hilog_standin::startCapture();
  }
  void TearDown() override {
    VornNapi::getInstance().cleanup();
    hilog_standin::stopCapture();
    hilog_standin::setStderrEcho(true);
  }
};

TEST_F(VornDispatcherTest, RegistryOverwritesValidAndRefusesInvalid) {
  VornNapi& vorn = VornNapi::getInstance();
  vorn.registerJsFunction("onState", VornFunction(envOf(1), refOf(10), "onState"));
  vorn.registerJsFunction("onState", VornFunction(envOf(1), refOf(11), "onState"));
  EXPECT_EQ(vorn.getJsFunction("onState").funcRef, refOf(11)) << "a valid record replaces";
  vorn.registerJsFunction("onState", VornFunction(envOf(1), nullptr, "onState"));
  vorn.registerJsFunction("nameless", VornFunction(envOf(1), refOf(12), ""));
  EXPECT_EQ(vorn.getJsFunction("onState").funcRef, refOf(11)) << "an invalid one is refused";
  VornFunction missing = vorn.getJsFunction("nameless");
  EXPECT_TRUE(missing.isEmpty());

  auto lines = vornNapiLines();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "VornNapi: 注册JS方法成功 name=onState",
                       "VornNapi: 注册JS方法成功 name=onState",
                       "VornNapi: 获取JS方法成功 name=onState",
                       "VornNapi: 注册JS方法失败，方法无效 name=onState",
                       "VornNapi: 注册JS方法失败，方法无效 name=nameless",
                       "VornNapi: 获取JS方法成功 name=onState",
                       "VornNapi: JS方法不存在 name=nameless",
                   }));
  vorn.cleanup();
  EXPECT_TRUE(vorn.getJsFunction("onState").isEmpty());
  EXPECT_EQ(vornNapiLines().front(), "VornNapi: 清理资源完成");
}

TEST_F(VornDispatcherTest, MainThreadIsKnownOnlyAfterInitEnvironment) {
  VornNapi& vorn = VornNapi::getInstance();
  EXPECT_FALSE(vorn.isMainThread());
  EXPECT_EQ(vorn.getCurrentEnv(), nullptr);
  bool otherBefore = true;
  std::thread([&] { otherBefore = vorn.isMainThread(); }).join();
  EXPECT_FALSE(otherBefore);

  vorn.initEnvironment(envOf(0x42));
  EXPECT_TRUE(vorn.isMainThread());
  EXPECT_EQ(vorn.getCurrentEnv(), envOf(0x42));
  bool otherAfter = true;
  std::thread([&] { otherAfter = vorn.isMainThread(); }).join();
  EXPECT_FALSE(otherAfter);
  EXPECT_EQ(vornNapiLines(), std::vector<std::string>{"VornNapi: 初始化NAPI环境，记录主线程ID"});

  // A second initEnvironment from another thread replaces both values.
  std::thread([&] { vorn.initEnvironment(envOf(0x43)); }).join();
  EXPECT_FALSE(vorn.isMainThread());
  EXPECT_EQ(vorn.getCurrentEnv(), envOf(0x43));
}

TEST_F(VornDispatcherTest, RunsQueuedTasksInOrderOnOneThread) {
  std::vector<std::pair<std::string, std::thread::id>> ran;
  std::promise<void> done;
  std::mutex gate;
  gate.lock();  // hold the worker in A until all three are queued
  push(contextOf("A", [&] {
    std::lock_guard<std::mutex> wait(gate);
    ran.emplace_back("A", std::this_thread::get_id());
  }));
  push(contextOf("B", [&] { ran.emplace_back("B", std::this_thread::get_id()); }));
  push(contextOf("C", [&] {
    ran.emplace_back("C", std::this_thread::get_id());
    done.set_value();
  }));
  gate.unlock();
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].first + ran[1].first + ran[2].first, "ABC");
  EXPECT_EQ(ran[0].second, ran[2].second);
  EXPECT_NE(ran[0].second, std::this_thread::get_id());
  auto lines = vornNapiLines();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"VornNapi: 从队列中pop出方法 name=A", "VornNapi: 工作线程执行方法 name=A",
                                      "VornNapi: 方法执行完成 name=A"}));
}

TEST_F(VornDispatcherTest, EmptyTaskIsLoggedAndTheNextRuns) {
  std::promise<void> next;
  push(contextOf("empty", nullptr));
  push(contextOf("next", [&] { next.set_value(); }));
  ASSERT_EQ(next.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  bool logged = false;
  for (const auto& line : vornNapiLines()) {
    // The message is the C++ runtime's own ("bad_function_call" in libstdc++).
    logged |= line == std::string("VornNapi: 执行方法时发生异常 name=empty, error=") + std::bad_function_call().what();
  }
  EXPECT_TRUE(logged);
}

// Runs the helper process on `scenario`; returns the lines it printed and
// how long it took to exit by itself.
std::vector<std::string> linesOfChildExit(const char* scenario, int* exitMs) {
  auto started = std::chrono::steady_clock::now();
  std::string command = std::string("timeout 10 ") + VORN_EXIT_CHILD + " " + scenario;
  FILE* child = popen(command.c_str(), "r");
  EXPECT_NE(child, nullptr);
  std::vector<std::string> lines;
  char buffer[4096];
  while (child != nullptr && fgets(buffer, sizeof buffer, child) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  int status = child != nullptr ? pclose(child) : -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  *exitMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return lines;
}

TEST(VornDispatcherTeardown, DestructionWakesAnIdleWorker) {
  int ms = 0;
  auto lines = linesOfChildExit("idle", &ms);
  EXPECT_LT(ms, 2000);
  std::vector<std::string> expected = {"VornNapi: 构造函数", "VornNapi: 工作线程启动", "VornNapi: 析构函数",
                                       "VornNapi: 工作线程退出", "VornNapi: 清理资源完成"};
  EXPECT_EQ(lines, expected);
}

TEST(VornDispatcherTeardown, QueuedCallsNeverRunOnceDestructionStarts) {
  int ms = 0;
  auto lines = linesOfChildExit("queued", &ms);
  EXPECT_LT(ms, 2000);
  bool queuedRan = false;
  bool runningFinished = false;
  for (const auto& line : lines) {
    queuedRan |= line == "queued ran" || line.find("name=queued") != std::string::npos;
    runningFinished |= line == "VornNapi: 方法执行完成 name=running";
  }
  EXPECT_FALSE(queuedRan);
  EXPECT_TRUE(runningFinished) << "the running task finishes before the join returns";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "VornNapi: 清理资源完成");
}

// A task that waits for its callback with acquire() (no timeout) is woken by
// destruction, which finds stopFlag set: the process exits at once.
TEST(VornDispatcherTeardown, DestructionWakesATaskAwaitingItsCompletion) {
  int ms = 0;
  auto lines = linesOfChildExit("awaiting", &ms);
  EXPECT_LT(ms, 2000);
  std::vector<std::string> expected = {"VornNapi: 析构函数", "awaiting woke, stopFlag=1",
                                       "VornNapi: 方法执行完成 name=awaiting", "VornNapi: 工作线程退出",
                                       "VornNapi: 清理资源完成"};
  std::vector<std::string> fromDestruction;
  for (const auto& line : lines) {
    if (line == expected.front() || !fromDestruction.empty()) fromDestruction.push_back(line);
  }
  EXPECT_EQ(fromDestruction, expected);
}

// Threads that register, look up, clean up and ask for the env while the
// process exits: nothing crashes, and once destruction starts every operation
// is refused without a line of its own.
TEST(VornDispatcherTeardown, OperationsDuringAndAfterDestructionAreRefusedSilently) {
  int ms = 0;
  auto lines = linesOfChildExit("lookups", &ms);
  EXPECT_LT(ms, 3000);
  std::vector<std::string> afterDestruction;
  bool destroyed = false;
  for (const auto& line : lines) {
    if (line == "VornNapi: 析构函数")
      destroyed = true;
    else if (destroyed && line.rfind("VornNapi: ", 0) == 0)
      afterDestruction.push_back(line);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(afterDestruction, (std::vector<std::string>{"VornNapi: 工作线程退出", "VornNapi: 清理资源完成"}));
}

// Waits (bounded) for `child` to end; kills it when the time is up.
// Returns its wait status, or -1 when it had to be killed.
int waitForChild(pid_t child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    if (ended < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// A process forked while the dispatcher's worker waits for work: the child
// uses the dispatcher and leaves through exit(), which destroys it.
TEST(VornDispatcherTeardown, ChildOfARunningDispatcherUsesItAndExitsByItself) {
  hilog_standin::setStderrEcho(false);
  VornNapi& vorn = VornNapi::getInstance();
  std::promise<void> settled;
  push(contextOf("settle", [&] { settled.set_value(); }));
  settled.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker waits on its condition again
  vorn.registerJsFunction("inParent", VornFunction(envOf(1), refOf(10), "inParent"));
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    VornNapi& inChild = VornNapi::getInstance();
    inChild.registerJsFunction("inChild", VornFunction(envOf(2), refOf(20), "inChild"));
    bool usable = inChild.getJsFunction("inParent").isValid() && inChild.getJsFunction("inChild").isValid();
    inChild.initEnvironment(envOf(3));
    usable = usable && inChild.getCurrentEnv() == envOf(3) && inChild.isMainThread();
    inChild.cleanup();
    std::exit(usable ? 0 : 3);
  }
  int status = waitForChild(child, std::chrono::seconds(10));
  ASSERT_NE(status, -1) << "the child did not end within 10 s";
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's dispatcher still runs calls.
  std::promise<void> ran;
  push(contextOf("afterFork", [&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  vorn.cleanup();
  hilog_standin::setStderrEcho(true);
}

}  // namespace
