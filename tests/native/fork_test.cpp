// fork() while other threads log or read the debug path: the child inherits
// every lock as it was at the fork, yet must log and leave by itself.
#include <fcntl.h>
#include <hilog/log.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "zanto/log/log_helper.h"
#include "log_test_support.h"

namespace {

const pid_t testProcess = getpid();

}  // namespace

// Leak checking (sanitizer builds) is off in the children: memory the
// parent's other threads held at the fork is unreachable there by design.
extern "C" int __lsan_is_turned_off() { return getpid() != testProcess ? 1 : 0; }
// ThreadSanitizer makes every exiting process sleep a second by default (to
// catch races at exit); the children's exits are timed here.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }

namespace {

constexpr int kChildren = 30;
constexpr auto kForkSpacing = std::chrono::milliseconds(1);
constexpr auto kChildBound = std::chrono::seconds(10);  // generous: a child needs milliseconds
// Bounds each busy thread's output well below the 10 MiB at which the log
// file rotates, so that every child's line stays in the file.
constexpr int kMaxBusyIterations = 50'000;
constexpr int kChildFailed = 1;

// The clock the writer stamps with; time() may lag it by a tick.
time_t secondsNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

class Fork : public LogDirTest {
 protected:
  struct Outcome {
    std::vector<pid_t> children;
    int stuck = 0;   // had not ended within kChildBound: killed
    int failed = 0;  // ended otherwise than with _exit(0)
  };

  // Runs each of `busy` in a loop on a thread of its own while it forks
  // kChildren children, kForkSpacing apart. Child i runs childWork(i) and
  // leaves with its result as exit status. Every child is reaped; none
  // outlives the call.
  static Outcome forkWhileBusy(const std::vector<std::function<void(int)>>& busy,
                               const std::function<int(int)>& childWork) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (const auto& work : busy) {
      threads.emplace_back([&stop, &work] {
        for (int i = 0; i < kMaxBusyIterations && !stop.load(std::memory_order_relaxed); ++i) work(i);
      });
    }
    Outcome outcome;
    for (int i = 0; i < kChildren; ++i) {
      std::this_thread::sleep_for(kForkSpacing);
      const pid_t child = fork();
      if (child == 0) _exit(childWork(i));
      if (child > 0) outcome.children.push_back(child);
    }
    stop = true;
    for (auto& thread : threads) thread.join();

    std::vector<pid_t> running = outcome.children;
    const auto deadline = std::chrono::steady_clock::now() + kChildBound;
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
};

TEST_F(Fork, ChildLogsWhileOtherThreadsLog) {
  auto log = [](int i) { quenra_log("busy %d", i); };
  auto printToHiLog = [](int i) {
    OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "fork_test", "busy %{public}d", i);
    if (i % 1000 == 0) hilog_standin::takeCaptured();  // keeps the captured lines few
  };
  // An engine making its own time stamps: inside the C library's time-zone
  // code, under its lock, whenever a fork may come.
  auto stampOwnTime = [](int i) { stampOf(time(nullptr) + i, localtime_r); };
  Outcome outcome = forkWhileBusy({log, log, printToHiLog, stampOwnTime}, [](int i) {
    quenra_log("child %d", i);
    return 0;
  });
  ASSERT_EQ(outcome.children.size(), static_cast<size_t>(kChildren));
  EXPECT_EQ(outcome.stuck, 0) << "children hung in quenra_log";
  EXPECT_EQ(outcome.failed, 0);

  const std::string text = read(logPath);
  for (int i = 0; i < kChildren; ++i) {
    const std::string pid = std::to_string(outcome.children[static_cast<size_t>(i)]);
    const std::regex line("\\[[^\\]]+\\]\\[" + pid + "\\]\\[" + pid + "\\] child " + std::to_string(i) + "\n");
    EXPECT_TRUE(std::regex_search(text, line)) << "child " << i << " (pid " << pid << ") left no line";
  }
}

TEST_F(Fork, ChildLogsWhileAnotherThreadHoldsTheTimeZoneLock) {
  // A thread inside tzset() at the fork leaves the C library's time-zone
  // lock held for good in the child. TZ naming a FIFO holds one there: its
  // tzset() reads the FIFO until the write end closes. The child logs at
  // once and again in a later second, which no stamp of the parent's
  // covers; both lines carry the local time of a zone off UTC by a
  // non-whole hour.
  constexpr const char* kZone = "NST+3:30";
  constexpr auto kHeldBound = std::chrono::seconds(5);  // generous: the holder needs milliseconds to start
  const std::string fifo = dir + "/zone";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TimeZone zone(kZone);
  // On a thread of its own: the writer keeps each thread's last stamp for
  // its second, which may predate the zone.
  std::thread([] { quenra_log("parent"); }).join();
  setenv("TZ", fifo.c_str(), 1);
  std::thread holder([] { tzset(); });
  // Opening the write end succeeds once the holder has the FIFO open for
  // reading, inside tzset(); it then waits in its read with the lock held.
  int writeEnd = -1;
  const auto heldBy = std::chrono::steady_clock::now() + kHeldBound;
  while ((writeEnd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         std::chrono::steady_clock::now() < heldBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  time_t forkedAt = 0;
  pid_t child = -1;
  bool stuck = false;
  if (writeEnd >= 0) {
    forkedAt = secondsNow();
    child = fork();
    if (child == 0) {
      quenra_log("child at once");
      while (secondsNow() == forkedAt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      quenra_log("child a second later");
      _exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kChildBound;
    while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        stuck = true;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(writeEnd);  // the holder's read ends, and its tzset() with it
  }
  holder.join();
  TimeZone::set(kZone);
  const time_t reapedAt = secondsNow();
  if (writeEnd < 0) GTEST_SKIP() << "this C library does not read a FIFO named by TZ";
  ASSERT_GT(child, 0);
  EXPECT_FALSE(stuck) << "the child hung in quenra_log";

  const auto got = lines(read(logPath));
  const std::string pid = std::to_string(child);
  const std::string texts[] = {"child at once", "child a second later"};
  ASSERT_EQ(got.size(), 1 + std::size(texts)) << read(logPath);
  for (size_t i = 0; i < std::size(texts); ++i) {
    const std::string& line = got[i + 1];
    EXPECT_NE(line.find("][" + pid + "][" + pid + "] " + texts[i]), std::string::npos) << line;
    bool stampMatches = false;
    for (time_t t = forkedAt; t <= reapedAt; ++t) {
      const std::string stamp = "[" + stampOf(t, localtime_r) + "]";
      stampMatches |= line.compare(0, stamp.size(), stamp) == 0;
    }
    EXPECT_TRUE(stampMatches) << line << ": not the local time in " << kZone;
  }
}

TEST_F(Fork, ChildPrintsToHiLogWhileOtherThreadsDo) {
  // Echoed lines make each print hold the sink's lock for a write; they go
  // to /dev/null meanwhile.
  const int savedStderr = dup(STDERR_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, STDERR_FILENO);
  hilog_standin::setStderrEcho(true);
  auto print = [](int i) { OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "fork_test", "busy %{public}d", i); };
  Outcome outcome = forkWhileBusy({print, print}, [](int i) {
    return OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "fork_test", "child %{public}d", i) > 0 ? 0 : kChildFailed;
  });
  hilog_standin::setStderrEcho(false);
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  close(devNull);
  ASSERT_EQ(outcome.children.size(), static_cast<size_t>(kChildren));
  EXPECT_EQ(outcome.stuck, 0) << "children hung in OH_LOG_Print";
  EXPECT_EQ(outcome.failed, 0);
}

TEST_F(Fork, ChildReadsTheDebugPathWhileOtherThreadsDo) {
  // As long as a path may be: the readers hold the lock a while for each copy.
  static const std::string kPath = "/data/" + std::string(PATH_MAX - 16, 'p') + "/debug.log";
  Singleton<LogHelper>::GetInstance()->setStrongswanDebugPath(kPath);
  auto readPath = [](int) { std::free(get_strongswan_debug_path()); };
  Outcome outcome = forkWhileBusy({readPath, readPath}, [](int) {
    char* path = get_strongswan_debug_path();
    return path != nullptr && kPath == path ? 0 : kChildFailed;
  });
  ASSERT_EQ(outcome.children.size(), static_cast<size_t>(kChildren));
  EXPECT_EQ(outcome.stuck, 0) << "children hung in get_strongswan_debug_path";
  EXPECT_EQ(outcome.failed, 0);
  Singleton<LogHelper>::GetInstance()->setStrongswanDebugPath("");
}

TEST_F(Fork, ChildExitsPromptlyWhileOtherThreadsReadThePath) {
  // Threads of the parent are inside path reads at the fork; the child's
  // exit must not wait for reads that no thread of the child will ever end.
  constexpr int kExitingChildren = 10;
  constexpr auto kExitBound = std::chrono::milliseconds(500);  // a child needs milliseconds
  Singleton<LogHelper>::GetInstance()->setStrongswanDebugPath("/data/debug.log");
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&stop] {
      while (!stop.load()) std::free(get_strongswan_debug_path());
    });
  }
  int slow = 0;
  for (int i = 0; i < kExitingChildren; ++i) {
    std::fflush(nullptr);  // the child's exit flushes what it inherited
    const pid_t child = fork();
    if (child == 0) {
      quenra_log("child %d", i);
      std::exit(0);  // exit handlers and static destructors run
    }
    ASSERT_GT(child, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kExitBound;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ++slow;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(slow, 0) << "children took over " << kExitBound.count() << " ms to exit";
  Singleton<LogHelper>::GetInstance()->setStrongswanDebugPath("");
}

TEST_F(Fork, FreshProcessWhoseFirstLineGoesThroughTheWriter) {
  // The order in which the writer and the platform log first come into use
  // must not matter; only a process of its own starts with neither.
  const std::string command = std::string("timeout -s KILL 30 ") + FORK_CHILD + " " + logPath;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "1: a child failed or hung; 137: the process hung";
  const std::string text = read(logPath);
  for (int i = 0; i < kChildren; ++i) {
    EXPECT_NE(text.find("] child " + std::to_string(i) + "\n"), std::string::npos) << "child " << i << " left no line";
  }
}

TEST_F(Fork, ChildrenForkedWhileThreadsMakeTheirFirstCalls) {
  // The first call into the log library readies what later calls share;
  // a fork in the middle of that must leave the child nothing half made.
  // Each run is a fresh process: a first call happens once per process.
  constexpr int kRuns = 10;
  const std::string command = std::string("timeout -s KILL 60 ") + FORK_CHILD + " " + logPath + " first-use";
  for (int run = 0; run < kRuns; ++run) {
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << ": status " << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run << ": 1: a child failed or hung; 137: the process hung";
  }
}

}  // namespace
