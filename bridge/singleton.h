// Singleton<T>: the one process-wide object of each manager type.
#pragma once

#include "process.h"

// The installed headers declare everything with default visibility, whatever
// the includer's -fvisibility: a module built with hidden visibility still
// binds the shared state below to the process-wide objects.
#pragma GCC visibility push(default)

// The function-local `instance` and its guard are weak, default-visibility
// objects that every module reaches through the same dynamic symbol, so the
// front end's module and the entry points share one instance per type.
//
// Each manager declares its default constructor and its library defines it
// (exported). All of GetInstance is inline, so without that a module that
// registers or sets mainThreadId would refer to nothing in the library, and a
// link with --as-needed would drop it: the module would then fill its own
// copy of the instance that no entry point reads. Constructing T refers to
// the library, so every link keeps it NEEDED. (So the manager's virtual
// methods, registration's addJsFunction among them, are its library's copies,
// whoever calls them.)
template <typename T>
class Singleton {
 public:
  virtual ~Singleton() = default;

  // Any thread. The one instance, constructed on first use (guarded against
  // racing threads) and destroyed at process exit: use it inside a
  // zanto::SingletonUse from threads that may outlive main().
  static T* GetInstance() {
    static T instance;
    // Registered once the instance exists, so it runs before the instance's
    // destructor: from then on entry points, however late their first call,
    // touch nothing of the instance.
    static const bool exitGuarded = (zanto::guardSingletonsAtExit(), true);
    (void)exitGuarded;
    return &instance;
  }
};

#pragma GCC visibility pop
