// Helper process for the log writer's fork tests: a fresh process forks
// children while its threads log, directly and through the writer. Each
// child logs a line, reads the debug path and leaves.
//
//   fork_child LOG_PATH              the process's first line goes through the
//                                    writer before any thread starts
//   fork_child LOG_PATH first-use    the threads' first log calls race the
//                                    forks
//
// Exits with 0 once every child has ended with 0, 1 when a child failed or
// hung (hung children are killed after kChildBound).
#include <hilog/capture.h>
#include <hilog/log.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "zanto/log/log_helper.h"
#include "zanto/log/quenra_log.h"

namespace {

constexpr int kChildren = 30;
constexpr auto kForkSpacing = std::chrono::milliseconds(1);
constexpr auto kChildBound = std::chrono::seconds(10);  // generous: a child needs milliseconds
constexpr int kChildFailed = 1;

// Waits for every child, killing those still running after kChildBound.
bool allEndedWell(const std::vector<pid_t>& children) {
  bool ok = true;
  const auto deadline = std::chrono::steady_clock::now() + kChildBound;
  for (pid_t child : children) {
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strlen(argv[1]) >= sizeof quenraloginfo) return 2;
  const bool firstUse = argc > 2 && std::strcmp(argv[2], "first-use") == 0;
  std::strcpy(quenraloginfo, argv[1]);
  if (!firstUse) {
    quenra_log("first line of the process");
    hilog_standin::setStderrEcho(false);
    // The log manager exists before any fork: a child may read the paths
    // only then (a fork while another thread makes it can copy its
    // construction guard taken).
    std::free(get_strongswan_debug_path());
  }

  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      do {
        quenra_log("busy");
        // In first-use mode the manager is never made: only logging is
        // promised to a child forked while another thread makes it.
        if (!firstUse) std::free(get_strongswan_debug_path());
      } while (!stop.load());
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) {
    }
    do OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "fork_child", "busy");
    while (!stop.load());
  });
  go = true;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    if (!firstUse) std::this_thread::sleep_for(kForkSpacing);
    const pid_t child = fork();
    if (child == 0) {
      quenra_log("child %d", i);
      // Reading a path makes the log manager if the parent had not: that
      // construction is the child's own first use of a function-local static,
      // which libc++'s runtime serialises through one process-wide lock that
      // the fork may have copied held. Only an existing manager is promised.
      if (!firstUse) std::free(get_strongswan_debug_path());
      _exit(0);
    }
    if (child < 0) break;
    children.push_back(child);
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  const bool ok = allEndedWell(children);
  return ok && children.size() == kChildren ? 0 : kChildFailed;
}
