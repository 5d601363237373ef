// The cached kernel thread id stays right across threads and fork().
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "zanto/bridge/process.h"

namespace {

// Asks the kernel directly, bypassing zanto's cached id, to give the value each check compares
// against.
int kernelThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

TEST(ThreadId, MatchesGettidOnEveryThread) {
  EXPECT_EQ(zanto::currentThreadId(), kernelThreadId());
  // The second call can be served from the cache and must still agree.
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
  // The child's only thread has a new kernel id; it exits 0 only if the id is fresh and not the
  // parent's value carried over by the fork.
  if (child == 0) _exit(zanto::currentThreadId() == kernelThreadId() && zanto::currentThreadId() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
