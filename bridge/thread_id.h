#pragma once

#include <sys/syscall.h>
#include <unistd.h>

namespace zanto {

// Any thread. The kernel thread id (gettid) of the calling thread; never 0.
inline int currentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

}  // namespace zanto
