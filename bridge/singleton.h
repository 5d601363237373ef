// Singleton<T>: the one process-wide object of each manager type.
#pragma once

// The function-local `instance` and its guard are weak, default-visibility
// objects that every module reaches through the same dynamic symbol, so the
// front end's module and the entry points share one instance per type.
template <typename T>
class Singleton {
 public:
  virtual ~Singleton() = default;

  // Any thread. The one instance, constructed on first use (guarded against
  // racing threads) and destroyed at process exit.
  static T* GetInstance() {
    static T instance;
    return &instance;
  }
};
