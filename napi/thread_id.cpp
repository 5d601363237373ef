#include "thread_id.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zanto {

namespace {

thread_local int cachedThreadId = 0;

// The forking thread's cached id would be wrong in the child. Registered
// when the library is loaded: registered at a first call instead, a fork in
// the middle of it would leave its guard taken in the child.
void forgetThreadIdInChild() { cachedThreadId = 0; }
[[maybe_unused]] const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild);

}  // namespace

int currentThreadId() {
  if (cachedThreadId == 0) cachedThreadId = static_cast<int>(::syscall(SYS_gettid));
  return cachedThreadId;
}

}  // namespace zanto
