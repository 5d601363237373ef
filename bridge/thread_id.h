// The calling thread's kernel id, cached per thread.
//
// Header code that every library carries. The cache is a weak,
// default-visibility thread-local that the dynamic linker binds to one
// definition, so the whole process shares one cache per thread.
#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#pragma GCC visibility push(default)

namespace zanto {

namespace detail {

inline int& cachedThreadId() {
  thread_local int id = 0;
  return id;
}

// The forking thread's cached id would be wrong in the child.
inline void forgetThreadIdInChild() { cachedThreadId() = 0; }

// Registered while the first library carrying this header is loaded, once
// per process (the guard of this weak variable is shared too): registered
// at a first call instead, a fork in the middle of it would leave the
// registration's guard taken in the child.
inline const int threadIdForkHandler = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild);

}  // namespace detail

// Any thread. The kernel thread id (gettid) of the calling thread; never 0.
// Cached per thread (the dispatch rule asks for it on every call), and
// re-read after fork(), whose child thread gets a new id.
inline int currentThreadId() {
  (void)detail::threadIdForkHandler;  // keeps the registration in every library
  int& id = detail::cachedThreadId();
  if (id == 0) id = static_cast<int>(::syscall(SYS_gettid));
  return id;
}

}  // namespace zanto

#pragma GCC visibility pop
