// Forking while other threads are busy: the child inherits every lock as it
// was at the fork, yet must do its work and leave by itself. Test programs
// that fork this way also link fork_support.cpp (the sanitizers' settings
// for the children).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

inline constexpr int kForkedChildren = 30;
inline constexpr auto kForkSpacing = std::chrono::milliseconds(1);
inline constexpr auto kForkedChildBound = std::chrono::seconds(10);  // generous: a child needs milliseconds
// Bounds each busy thread's output well below the 10 MiB at which the log
// file rotates, so that every child's line stays in the file.
inline constexpr int kMaxBusyIterations = 50'000;
inline constexpr int kForkedChildFailed = 1;

struct ForkOutcome {
  std::vector<pid_t> children;
  int stuck = 0;   // had not ended within kForkedChildBound: killed
  int failed = 0;  // ended otherwise than with _exit(0)
};

// Runs each of `busy` in a loop on a thread of its own while it forks
// kForkedChildren children, kForkSpacing apart. Child i runs childWork(i)
// and leaves with its result as exit status. Every child is reaped; none
// outlives the call.
inline ForkOutcome forkWhileBusy(const std::vector<std::function<void(int)>>& busy,
                                 const std::function<int(int)>& childWork) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (const auto& work : busy) {
    threads.emplace_back([&stop, &work] {
      for (int i = 0; i < kMaxBusyIterations && !stop.load(std::memory_order_relaxed); ++i) work(i);
    });
  }
  ForkOutcome outcome;
  for (int i = 0; i < kForkedChildren; ++i) {
    std::this_thread::sleep_for(kForkSpacing);
    const pid_t child = fork();
    if (child == 0) _exit(childWork(i));
    if (child > 0) outcome.children.push_back(child);
  }
  stop = true;
  for (auto& thread : threads) thread.join();

  std::vector<pid_t> running = outcome.children;
  const auto deadline = std::chrono::steady_clock::now() + kForkedChildBound;
  while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(running, [&](pid_t child) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) != child) return false;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++outcome.failed;
      return true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t child : running) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  outcome.stuck = static_cast<int>(running.size());
  return outcome;
}
