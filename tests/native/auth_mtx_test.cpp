// libzanto_auth's exported `mtx` from the moment the library is loaded: a
// plain std::mutex, usable without any constructor having run, whose only
// start-up action is registering its destructor for process exit where that
// destructor does something. The binary does not link the library: it loads
// it with dlopen, and interposes __cxa_atexit to see what the load registers.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// Whether std::mutex's destructor does anything: libc++ makes it trivial only
// over a C library whose pthread_mutex_destroy does nothing (glibc); over
// another, as on the device, it runs at exit. libstdc++'s is trivial.
constexpr bool kMutexDestructorRuns = !std::is_trivially_destructible_v<std::mutex>;

// What __cxa_atexit received while `recording` was set.
struct ExitRegistration {
  void (*handler)(void*);
  void* arg;
};
constexpr int kMaxRecorded = 256;  // far more than one library load makes
ExitRegistration recorded[kMaxRecorded];
std::atomic<int> recordedCount{0};
std::atomic<bool> recording{false};

// Where the test binary sees libzanto_auth and its `mtx` (null when the load failed).
struct LoadedAuth {
  void* handle = nullptr;
  std::mutex* mtx = nullptr;
  std::string error;
};

// Loads the library, immediately bound if the process can resolve everything.
// Its Node-API imports come from the hosting process, which this binary is
// not: then lazily, so that nothing that would call them is needed to load.
LoadedAuth loadAuth() {
  LoadedAuth loaded;
  loaded.handle = dlopen(ZANTO_AUTH_LIBRARY, RTLD_NOW);
  if (loaded.handle == nullptr) {
    const std::string nowError = dlerror();
    if (nowError.find("undefined symbol: napi_") == std::string::npos) {
      loaded.error = nowError;
      return loaded;
    }
    loaded.handle = dlopen(ZANTO_AUTH_LIBRARY, RTLD_LAZY | RTLD_GLOBAL);
    if (loaded.handle == nullptr) {
      loaded.error = dlerror();
      return loaded;
    }
  }
  loaded.mtx = static_cast<std::mutex*>(dlsym(loaded.handle, "mtx"));
  if (loaded.mtx == nullptr) loaded.error = "no symbol mtx";
  return loaded;
}

// The handlers registered during the load for `object`.
std::vector<void (*)(void*)> handlersFor(const void* object) {
  std::vector<void (*)(void*)> handlers;
  const int count = std::min(recordedCount.load(), kMaxRecorded);
  for (int i = 0; i < count; ++i) {
    if (recorded[i].arg == object) handlers.push_back(recorded[i].handler);
  }
  return handlers;
}

// The demangled name of the function at `address`, or "?".
std::string functionName(void (*address)(void*)) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_sname == nullptr) return "?";
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = status == 0 ? demangled : info.dli_sname;
  std::free(demangled);
  return name;
}

// Whether another thread could take the lock just now (it gives it back at once).
bool takenFromAnotherThread(std::mutex& lock) {
  bool taken = false;
  std::thread([&] {
    taken = lock.try_lock();
    if (taken) lock.unlock();
  }).join();
  return taken;
}

class AuthMtx : public ::testing::Test {
 protected:
  // Once per process: ctest runs every test in a process of its own, so each
  // sees the library's first load.
  static void SetUpTestSuite() {
    recording = true;
    auth = loadAuth();
    recording = false;
  }
  void SetUp() override {
    ASSERT_NE(auth.mtx, nullptr) << ZANTO_AUTH_LIBRARY << ": " << auth.error;
    ASSERT_LE(recordedCount.load(), kMaxRecorded) << "more exit registrations during the load than recorded";
  }

  static inline LoadedAuth auth;
};

TEST_F(AuthMtx, LoadRegistersItsDestructorForExit) {
  if constexpr (!kMutexDestructorRuns) {
    GTEST_SKIP() << "std::mutex's destructor is trivial in this C++ runtime (libstdc++, or libc++ over glibc): "
                    "there is nothing to register";
  }
  const auto handlers = handlersFor(auth.mtx);
  ASSERT_EQ(handlers.size(), 1u) << "exit registrations for mtx during the load";
  const std::string name = functionName(handlers[0]);
  EXPECT_TRUE(name.rfind("std::", 0) == 0 && name.find("mutex::~mutex()") != std::string::npos) << name;
}

TEST_F(AuthMtx, LoadRegistersNothingForItWhenItsDestructorIsTrivial) {
  if constexpr (kMutexDestructorRuns) {
    GTEST_SKIP() << "std::mutex's destructor runs in this C++ runtime: its registration is the other test's";
  }
  const auto handlers = handlersFor(auth.mtx);
  ASSERT_TRUE(handlers.empty()) << handlers.size() << " exit registrations for mtx during the load, the first "
                                << functionName(handlers[0]);
}

TEST_F(AuthMtx, IsAPlainMutexUsableFromLoad) {
  std::mutex& lock = *auth.mtx;
  // A default (not recursive) mutex, unlocked, as its static initializer leaves it.
  const pthread_mutex_t initial = PTHREAD_MUTEX_INITIALIZER;
  EXPECT_EQ(std::memcmp(lock.native_handle(), &initial, sizeof initial), 0) << "right after the load";
  ASSERT_TRUE(takenFromAnotherThread(lock)) << "free right after the load";  // else lock() below never returns
  lock.lock();
  EXPECT_FALSE(takenFromAnotherThread(lock)) << "held by this thread";
  lock.unlock();
  ASSERT_TRUE(lock.try_lock()) << "free again after unlock";
  EXPECT_FALSE(takenFromAnotherThread(lock)) << "held through try_lock";
  lock.unlock();
  EXPECT_TRUE(takenFromAnotherThread(lock));
}

}  // namespace

// Every exit registration of the process comes through here and goes on to
// the C library's; those made while `recording` is set are also kept.
extern "C" int __cxa_atexit(void (*handler)(void*), void* arg, void* dsoHandle) noexcept {
  using CxaAtexit = int (*)(void (*)(void*), void*, void*);
  static std::atomic<CxaAtexit> next{nullptr};
  CxaAtexit forward = next.load();
  if (forward == nullptr) {
    forward = reinterpret_cast<CxaAtexit>(dlsym(RTLD_NEXT, "__cxa_atexit"));
    next = forward;
  }
  if (recording) {
    const int slot = recordedCount.fetch_add(1);
    if (slot < kMaxRecorded) recorded[slot] = {handler, arg};
  }
  return forward(handler, arg, dsoHandle);
}
