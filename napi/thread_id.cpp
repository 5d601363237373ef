#include "thread_id.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zanto {

namespace {

thread_local int cachedThreadId = 0;

void forgetThreadIdInChild() { cachedThreadId = 0; }

}  // namespace

int currentThreadId() {
  if (cachedThreadId == 0) {
    // Registered at first use, not at load: the forking thread's cached id
    // would be wrong in the child.
    static const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild);
    (void)forkHandlerRegistered;
    cachedThreadId = static_cast<int>(::syscall(SYS_gettid));
  }
  return cachedThreadId;
}

}  // namespace zanto
