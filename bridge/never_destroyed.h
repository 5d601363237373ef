// NeverDestroyed<T>: a T for statics that outlive the process's exit.
#pragma once

#include <new>

#pragma GCC visibility push(default)

namespace zanto {

// A T constructed in place and never destroyed: for statics that threads
// still in a call may use while the process exits (destroying a condition
// variable with waiters would block exit).
template <typename T>
class NeverDestroyed {
 public:
  NeverDestroyed() { new (storage_) T(); }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zanto

#pragma GCC visibility pop
