// Helper process for the fork suite: a fresh process whose first line goes
// through the log writer (before anything else reaches the platform log)
// forks children while its threads log, directly and through the writer.
// Each child logs a line and leaves. Exits with 0 once every child has
// ended with 0; a fork or a child that hangs keeps it from ending at all.
#include <hilog/capture.h>
#include <hilog/log.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "quenra_log.h"

namespace {

constexpr int kChildren = 30;
constexpr auto kForkSpacing = std::chrono::milliseconds(1);
constexpr int kChildFailed = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) >= sizeof quenraloginfo) return 2;
  std::strcpy(quenraloginfo, argv[1]);
  quenra_log("first line of the process");
  hilog_standin::setStderrEcho(false);

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&stop] {
      while (!stop.load()) quenra_log("busy");
    });
  }
  threads.emplace_back([&stop] {
    while (!stop.load()) OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "fork_child", "busy");
  });
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    std::this_thread::sleep_for(kForkSpacing);
    const pid_t child = fork();
    if (child == 0) {
      quenra_log("child %d", i);
      _exit(0);
    }
    if (child < 0) break;
    children.push_back(child);
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  int result = children.size() == kChildren ? 0 : kChildFailed;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = kChildFailed;
  }
  return result;
}
