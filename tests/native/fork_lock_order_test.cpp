// The order in which fork takes the locks of different modules: a program's
// own fork-safe lock, made when the program is loaded (after libzanto_log's
// writer lock, as ForkSafeMutex asks of a lock held while logging), is held
// by a thread that logs through quenra_log while another thread forks. Fork
// must take the program's lock before the writer's, or each thread waits for
// the other for good.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "zanto/bridge/process.h"
#include "zanto/log/quenra_log.h"

namespace {

using namespace std::chrono_literals;

zanto::ForkSafeMutex& programLock() {
  static zanto::NeverDestroyed<zanto::ForkSafeMutex> lock;
  return lock.get();
}
// Made when the program is loaded: after the libraries it links, whose
// initialisers run first.
[[maybe_unused]] zanto::ForkSafeMutex& programLockMadeAtLoad = programLock();

// In a process of its own (this one forks with a thread holding a lock).
// 0: the fork returned; 3: it did not within 5 s.
[[noreturn]] void forkWhileALoggerHoldsTheProgramLock(const std::string& logPath) {
  std::snprintf(quenraloginfo, sizeof quenraloginfo, "%s", logPath.c_str());
  signal(SIGALRM, [](int) { _exit(3); });
  std::atomic<bool> held{false};
  std::thread logger([&] {
    zanto::MutexLock lock(programLock());
    held = true;
    std::this_thread::sleep_for(300ms);  // the fork starts meanwhile
    quenra_log("logged while holding the program's lock");
  });
  while (!held) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  alarm(5);
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  alarm(0);
  logger.join();
  _exit(child > 0 ? 0 : 4);
}

TEST(ForkLockOrder, ProgramLockHeldWhileLoggingIsTakenBeforeTheWriters) {
  char dir[] = "/tmp/fork_lock_order_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string logPath = std::string(dir) + "/engine.log";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) forkWhileALoggerHoldsTheProgramLock(logPath);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::remove(logPath.c_str());
  rmdir(dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: fork deadlocked (the writer's lock taken before the program's)";
}

}  // namespace
