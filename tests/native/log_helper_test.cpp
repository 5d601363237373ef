// LogHelper's level methods, debug paths and the C path getter, also in a
// child forked while other threads read the path.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "fork_support.h"
#include "log_test_support.h"
#include "zanto/log/log_helper.h"

namespace {

// Takes the text after the "] " that follows the last "][", so "[x][y] value=3" gives "value=3".
std::string textOfLine(const std::string& line) { return line.substr(line.find("] ", line.rfind("][")) + 2); }

class LogHelperLevels : public LogFixture {};
class LogHelperPaths : public LogFixture {};

TEST_F(LogHelperLevels, LevelMethodsWriteTheFormattedTextOnly) {
  LogHelper::info("MyTag", "value=%d", 3);
  LogHelper::error("MyTag", "value=%d", 3);
  LogHelper::debug("t", "%s", "100% done");
  LogHelper::warn("t", "a\nb");
  LogHelper::fatal("t", "%5.1f|%s", 2.25, "x");
  auto got = lines(read(logPath));
  // Six lines from five calls, because "a\nb" is split into two lines.
  ASSERT_EQ(got.size(), 6u);
  std::vector<std::string> texts;
  for (const auto& line : got) texts.push_back(textOfLine(line));
  // "%5.1f" of 2.25 pads to width 5 with one decimal, giving "  2.2".
  EXPECT_EQ(texts, (std::vector<std::string>{"value=3", "value=3", "100% done", "a", "b", "  2.2|x"}));
  // The tag never reaches the file, only the formatted text.
  EXPECT_EQ(read(logPath).find("MyTag"), std::string::npos);
  EXPECT_EQ(mirrored(), (std::vector<std::string>{"value=3\n", "value=3\n", "100% done\n", "a\n", "b\n", "  2.2|x\n"}));
}

TEST_F(LogHelperPaths, SettersAndGetters) {
  LogHelper* helper = Singleton<LogHelper>::GetInstance();
  EXPECT_EQ(helper, Singleton<LogHelper>::GetInstance());
  char* before = get_strongswan_debug_path();
  char* again = get_strongswan_debug_path();
  ASSERT_NE(before, nullptr);
  EXPECT_STREQ(before, "");
  // Each call returns its own heap copy, which the caller frees, so two calls give two different
  // pointers.
  EXPECT_NE(before, again) << "a new copy every call";
  free(before);
  free(again);

  helper->setStrongswanDebugPath("/data/strongswan.log");
  helper->setLogicDebugPath("/data/logic.log");
  EXPECT_EQ(helper->getStrongswanDebugPath(), "/data/strongswan.log");
  EXPECT_EQ(helper->getLogicDebugPath(), "/data/logic.log");
  char* copy = get_strongswan_debug_path();
  EXPECT_STREQ(copy, "/data/strongswan.log");
  free(copy);

  helper->setLogicDebugPath("");
  EXPECT_EQ(helper->getLogicDebugPath(), "");
}

// Lengths of 300 and 40 bytes mean any copy taken during a change shows up as neither string; an
// empty read is still accepted and not counted as torn.
TEST_F(LogHelperPaths, ReadersNeverRaceTheSetter) {
  LogHelper* helper = Singleton<LogHelper>::GetInstance();
  const std::string a(300, 'a');
  const std::string b(40, 'b');
  helper->setStrongswanDebugPath(b);  // not what an earlier test left there
  std::thread setter([&] {
    for (int i = 0; i < 20000; ++i) helper->setStrongswanDebugPath(i % 2 ? a : b);
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    char* path = get_strongswan_debug_path();
    std::string seen(path);
    free(path);
    if (seen != a && seen != b && !seen.empty()) ++torn;
  }
  setter.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(LogHelperPaths, ChildReadsTheDebugPathWhileOtherThreadsDo) {
  // As long as a path may be: the readers hold the lock a while for each copy.
  static const std::string kPath = "/data/" + std::string(PATH_MAX - 16, 'p') + "/debug.log";
  // The path is exactly PATH_MAX long: the 6 bytes of "/data/", PATH_MAX - 16 bytes of 'p', and
  // the 10 bytes of "/debug.log".
  Singleton<LogHelper>::GetInstance()->setStrongswanDebugPath(kPath);
  auto readPath = [](int) { std::free(get_strongswan_debug_path()); };
  ForkOutcome outcome = forkWhileBusy({readPath, readPath}, [](int) {
    char* path = get_strongswan_debug_path();
    // The child passes only when it reads the whole long path, not a null or a partial copy.
    return path != nullptr && kPath == path ? 0 : kForkedChildFailed;
  });
  ASSERT_EQ(outcome.children.size(), static_cast<size_t>(kForkedChildren));
  // A nonzero stuck count means a child never came back from the getter, for example on a lock
  // held by a parent thread that the fork did not copy.
  EXPECT_EQ(outcome.stuck, 0) << "children hung in get_strongswan_debug_path";
  EXPECT_EQ(outcome.failed, 0);
  // Clears the path so later tests start from the empty default.
  Singleton<LogHelper>::GetInstance()->setStrongswanDebugPath("");
}

TEST_F(LogHelperPaths, ChildExitsPromptlyWhileOtherThreadsReadThePath) {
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
  // Each child logs one line and exits while both readers keep calling the getter in the parent.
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
    // Polls every millisecond until the deadline; a late child is counted, killed and reaped, so
    // the loop moves on to the next fork.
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
  // The readers stop only after every child is reaped, so each fork happens while reads may be in
  // progress.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(slow, 0) << "children took over " << kExitBound.count() << " ms to exit";
  // Resets the path so tests that run after this one see it empty.
  Singleton<LogHelper>::GetInstance()->setStrongswanDebugPath("");
}

}  // namespace
