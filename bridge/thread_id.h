#pragma once

namespace zanto {

// Any thread. The kernel thread id (gettid) of the calling thread; never 0.
// Cached per thread (the dispatch rule asks for it on every call), and
// re-read after fork(), whose child thread gets a new id.
int currentThreadId();

}  // namespace zanto
