// Process-wide state through threads, fork and exit: the cached ids, the
// fork-safe lock, the exit gate, and the debug builds' thread checks (on in
// this file whatever the build type).
#undef ZANTO_THREAD_CHECKS
#define ZANTO_THREAD_CHECKS 1

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zanto/bridge/js_thread_runner.h"
#include "zanto/bridge/process.h"

namespace {

using namespace std::chrono_literals;

// Runs `child` in a forked child and returns its exit status (-1 when it
// did not exit by itself within `limit`, then it is killed).
template <typename Child>
int inForkedChild(Child child, std::chrono::milliseconds limit = 5000ms) {
  pid_t pid = fork();
  // Left without the sanitizers' exit checks: the parent's threads, absent
  // here, would count as leaked.
  if (pid == 0) ::syscall(SYS_exit_group, child());
  if (pid < 0) return -2;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(1ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int kernelThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

TEST(ThreadId, MatchesGettidOnEveryThread) {
  EXPECT_EQ(zanto::currentThreadId(), kernelThreadId());
  EXPECT_EQ(zanto::currentThreadId(), kernelThreadId()) << "cached value";
  int other = 0;
  int otherKernel = 0;
  std::thread([&] {
    other = zanto::currentThreadId();
    otherKernel = kernelThreadId();
  }).join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, zanto::currentThreadId());
}

TEST(ThreadId, ForkedChildSeesItsOwnId) {
  const int parent = zanto::currentThreadId();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(zanto::currentThreadId() == kernelThreadId() && zanto::currentThreadId() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessId, ForkedChildSeesItsOwnId) {
  ASSERT_EQ(zanto::currentProcessId(), getpid());
  EXPECT_EQ(inForkedChild([] { return zanto::currentProcessId() == getpid() ? 0 : 1; }), 0);
}

// Made at load in production; here at the first test, before any fork.
zanto::ForkSafeMutex& sharedLock() {
  static zanto::NeverDestroyed<zanto::ForkSafeMutex> lock;
  return lock.get();
}

// The fault it prevents: a lock another thread holds at the fork is copied
// held into the child, whose first use of it then blocks for good.
TEST(ForkSafeMutex, AChildForkedWhileAnotherThreadHoldsItCanTakeIt) {
  zanto::ForkSafeMutex& lock = sharedLock();
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    zanto::MutexLock held(lock);
    holding = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!holding) std::this_thread::sleep_for(1ms);
  // fork waits for the holder to let go: release it from a thread of ours.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  const int status = inForkedChild([&] {
    zanto::MutexLock again(lock);
    return 0;
  });
  releaser.join();
  holder.join();
  EXPECT_EQ(status, 0) << "the child could not take the lock (-1: stuck)";
  zanto::MutexLock parentAgain(lock);  // and the parent still can
}

TEST(ExitGate, ClosingRefusesNewUsesAndWaitsForThoseInProgress) {
  zanto::ExitGate gate;
  ASSERT_TRUE(gate.enter());
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    gate.close();
    closed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed) << "close() must wait for the use in progress";
  {
    zanto::ExitGate::Pass late(gate);
    EXPECT_FALSE(late) << "no use may start once closing began";
  }
  gate.leave();
  closer.join();
  EXPECT_TRUE(closed);
}

TEST(ExitGate, CloseWaitsAtMostItsBoundForAUseThatNeverEnds) {
  zanto::ExitGate gate;
  ASSERT_TRUE(gate.enter());  // never left
  const auto start = std::chrono::steady_clock::now();
  gate.close();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, zanto::ExitGate::kWaitForUses - 50ms);
  EXPECT_LT(waited, zanto::ExitGate::kWaitForUses + 2s);
}

TEST(ExitGate, AChildForgetsTheParentsUsesInProgress) {
  zanto::ExitGate gate;
  ASSERT_TRUE(gate.enter());  // another thread's use, in the parent's eyes
  const int status = inForkedChild([&] {
    gate.forgetUsesInChild();
    const auto start = std::chrono::steady_clock::now();
    gate.close();
    return std::chrono::steady_clock::now() - start < 500ms ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  gate.leave();
}

// A JS-thread-only member called on another thread is reported by name and
// ends the process in a debug build.
TEST(ThreadChecksDeathTest, AJsThreadOnlyMemberOnAnotherThreadIsReportedByName) {
  // The default style forks without exec (an emulated processor cannot
  // exec the test again); the only other thread has ended by then.
  int otherThread = 0;
  std::thread([&] { otherThread = zanto::currentThreadId(); }).join();
  zanto::JsThreadRunner runner(nullptr, otherThread, 0);
  EXPECT_DEATH(runner.runPending(),
               "zanto::JsThreadRunner::runPending.* called on thread [0-9]+, which is not its JS thread");
}

// A lock asserted held by a thread that does not hold it is reported; its
// holder asserts it quietly, also once a wait on it has taken it back.
TEST(ThreadChecksDeathTest, ALockAssertedHeldByAnotherThreadIsReported) {
  zanto::Mutex mutex;
  EXPECT_DEATH(mutex.assertHeld(), "zanto: a lock asserted held is not held by thread [0-9]+");
  std::atomic<bool> taken{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    zanto::MutexLock lock(mutex);
    taken = true;
    while (!release) std::this_thread::yield();
  });
  while (!taken) std::this_thread::yield();
  EXPECT_DEATH(mutex.assertHeld(), "zanto: a lock asserted held is not held by thread [0-9]+");
  release = true;
  holder.join();
  std::condition_variable cv;
  zanto::MutexLock lock(mutex);
  mutex.assertHeld();
  (void)mutex.awaitWithDeadline(
      cv, [] { return false; }, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
  mutex.assertHeld();
}

TEST(ThreadChecks, OnItsJsThreadNothingIsReported) {
  zanto::JsThreadRunner runner(nullptr, zanto::currentThreadId(), 0);
  runner.runPending();  // an empty queue: returns without touching the env
  SUCCEED();
}

}  // namespace
