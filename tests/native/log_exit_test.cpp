// The log manager while the process exits: engine threads that still read
// the debug paths as main returns never see a destroyed text. Each run is a
// process of its own (log_exit_child); under ASan a read of a destroyed
// string ends it with a report.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kRuns = 20;  // the readers race the exit differently each time

TEST(LogExit, DebugPathReadersWhileMainReturns) {
  const std::string command = std::string("timeout -s KILL 30 ") + LOG_EXIT_CHILD;
  for (int run = 0; run < kRuns; ++run) {
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << ": status " << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run << " (3: a read gave neither the path nor an empty text)";
  }
}

}  // namespace
