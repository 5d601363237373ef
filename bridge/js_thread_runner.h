// JsThreadRunner: runs short jobs on an env's JS thread for other threads.
//
// Node-API lets other threads only acquire, call and release thread-safe
// functions; every other call must run on the env's JS thread. An engine
// thread posts the env-bound steps of a thread-safe call here and waits for
// them; a call whose time is up is handed off to it (counted per env, up to
// a cap) and goes on when the JS thread gets to it. One runner per env,
// created on the JS thread at the first registration, never keeping the
// event loop alive, closed by the env's cleanup hook (queued jobs are
// released without running, later posts refused).
//
// Header code that every library carries; the table of runners is one weak,
// default-visibility object, so the process has one runner per env whichever
// library made it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include "process.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

namespace zanto {

using Clock = std::chrono::steady_clock;

// A call handed off before it was queued for its JS thread, which the same
// caller's next call waits for so that one thread's calls keep their order.
struct HandOffMark {
  Mutex mutex;
  std::condition_variable finished;
  bool done ZANTO_GUARDED_BY(mutex) = false;               // queued for its JS thread, or released
  std::function<void()> whenDone ZANTO_GUARDED_BY(mutex);  // the caller's next call, handed off behind this one
};

class JsThreadRunner {
 public:
  // How long a thread-safe call may hold its caller before the JS thread
  // takes it up, counted from the call: the wait for the signature's lock
  // and every validation attempt included. Past it the call is handed off.
  static constexpr std::chrono::milliseconds kWaitLimit{5000};
  // How often a JS thread that waits for another thread runs its own queue.
  static constexpr std::chrono::milliseconds kPumpInterval{1};
  // Calls handed off to one env and not yet queued to JavaScript: at most
  // this many, and at most this many bytes of copied texts among them.
  static constexpr size_t kMaxHandedOffCalls = 1024;
  static constexpr size_t kMaxHandedOffTextBytes = size_t{4} << 20;
  // Jobs post() may have queued and not yet run; past it post() refuses.
  static constexpr size_t kMaxPostedJobs = 10000;

  // JS thread of env only. Creates env's runner unless it exists, and
  // records `ref` as one of env's references. Returns false when Node-API
  // refused to create it (calls for env are then dropped).
  [[nodiscard]] static bool attach(napi_env env, napi_ref ref = nullptr);
  // Any thread. The live runner of env, or null (never attached, or torn down).
  static std::shared_ptr<JsThreadRunner> find(napi_env env);
  // Any thread. The live runner whose JS thread is the caller, or null.
  static std::shared_ptr<JsThreadRunner> ofCurrentThread();
  // Any thread. The live runner of env if `ref` was registered through it,
  // else null: a record of an env that is gone must not be used in a new env
  // at the same address.
  static std::shared_ptr<JsThreadRunner> forRecord(napi_env env, napi_ref ref);
  // Any thread. Whether the caller is the JS thread of env's live runner and
  // `ref` was registered through it: forRecord and onJsThread in one answer,
  // the direct form's check on every call. Never fails (false for null).
  [[nodiscard]] static bool isJsThreadFor(napi_env env, napi_ref ref);

  // Any thread. Whether the caller is this runner's JS thread.
  [[nodiscard]] bool onJsThread() const;
  // Any thread. Whether the caller may use env: its runner's JS thread, or
  // any thread when env has no runner (for the debug builds' checks).
  [[nodiscard]] static bool mayUse(napi_env env);

  // Any thread. Queues job(env) to run on the JS thread and returns at once:
  // false when the env is gone or kMaxPostedJobs are waiting (the job never
  // runs). Jobs run in the order they were posted, with those of postCallJob.
  [[nodiscard]] bool post(std::function<void(napi_env)> job);

  // A posted call job, for withdrawCallJob; null when not posted.
  using CallJob = std::shared_ptr<const void>;
  // Any thread. Queues one step of a thread-safe call; never refused for the
  // queue's length (the signatures' locks and the hand-off cap bound these).
  // When the env goes before the job ran, `release` runs instead, on the
  // thread that closes the runner, outside the runner's locks. Null when
  // the env is gone already (neither runs) or Node-API refused the wake.
  [[nodiscard]] CallJob postCallJob(std::function<void(napi_env)> job, std::function<void()> release);
  // Any thread. Takes `job` out of the queue if it is still there (then
  // neither its job nor its release runs). Never fails.
  void withdrawCallJob(const CallJob& job);

  // JS thread only. Runs the jobs queued when it starts; jobs posted
  // meanwhile wait for the next pass, so the event loop gets its turn. With
  // `stopBefore`, asked before each job, the pass ends early when it says
  // so and the jobs not run keep their place at the head of the queue.
  void runPending(const std::function<bool()>& stopBefore = nullptr);

  // JS thread only. Waits on `changed` (whose mutex `lock` holds) until
  // done() or `deadline`, running this runner's jobs at least every
  // kPumpInterval meanwhile, and none once done() holds or the deadline
  // passed. Returns done(). (The analysis cannot follow a lock handed in by
  // reference: the caller's lock is checked at the caller.)
  template <typename Done>
  [[nodiscard]] bool waitRunningJobs(UniqueLock& lock, std::condition_variable& changed, Done done,
                                     Clock::time_point deadline) ZANTO_NO_THREAD_SAFETY_ANALYSIS;

  enum class Admission { Admitted, OverCap, Closed };
  // Said once when the env goes with handed-off calls still counted.
  using TeardownNote = void (*)(size_t handedOffCalls);
  // Any thread. Counts a call handed off to this env with `textBytes` of
  // copied texts: Admitted (`count` is then the calls pending, this one
  // included; `note` is what the env's teardown says of them). OverCap (a
  // drop counted; `count` is then the drops so far) when it would pass the
  // cap; Closed when the env is gone.
  [[nodiscard]] Admission admitHandedOff(size_t textBytes, size_t& count, TeardownNote note);
  // Any thread. A handed-off call's context was freed (HandOffTicket).
  void forgetHandedOff(size_t textBytes);
  // Any thread. A handed-off call was released without its callback running,
  // its env being torn down: as forgetHandedOff, and the env's teardown
  // counts it among the calls it says it released (when closed already, it
  // was counted then).
  void releaseHandedOffUncalled(size_t textBytes);
  // Any thread. Whether the env is gone (jobs are refused).
  [[nodiscard]] bool isClosed();
  // JS thread only. Whether the env can call into JavaScript now: not while
  // an exception is pending (the bridge never takes one it did not cause:
  // the engine may be stopping the env with it), nor once a call of a
  // function that does nothing fails (the env's teardown has begun, or the
  // engine is stopping it: a last turn of its event loop may still wake the
  // runner or deliver queued calls). True when it cannot tell.
  [[nodiscard]] bool canRunJavaScript();

  // Construct through attach() only.
  JsThreadRunner(napi_env env, int jsThreadId);
  ~JsThreadRunner();
  JsThreadRunner(const JsThreadRunner&) = delete;
  JsThreadRunner& operator=(const JsThreadRunner&) = delete;

 private:
  struct Job;
  // Queues `job` and wakes the JS thread; false when closed.
  [[nodiscard]] bool enqueueLocked(std::shared_ptr<Job> job) ZANTO_REQUIRES(mutex_);
  // Makes sure a wake is on its way; false when Node-API refused.
  [[nodiscard]] bool wakeLocked() ZANTO_REQUIRES(mutex_);
  static void onWake(napi_env env, napi_value jsCallback, void* context, void* data);
  static void onFinalize(napi_env env, void* finalizeData, void* finalizeHint);
  static void onEnvCleanup(void* arg);
  // Whether `ref` was registered in this runner's env.
  [[nodiscard]] bool owns(napi_ref ref);
  // Refuses further jobs, releases queued ones (and says how many handed-off
  // calls go uncalled). Returns false if already closed.
  bool close(bool releaseWake);

  napi_env env_;
  const int jsThreadId_;
  napi_threadsafe_function wake_ = nullptr;
  napi_ref probe_ = nullptr;  // JS thread only: a function that does nothing, called by canRunJavaScript

  Mutex mutex_;
  std::deque<std::shared_ptr<Job>> queue_ ZANTO_GUARDED_BY(mutex_);
  size_t postedJobs_ ZANTO_GUARDED_BY(mutex_) = 0;  // jobs of post() in queue_
  std::unordered_set<napi_ref> refs_ ZANTO_GUARDED_BY(mutex_);
  bool wakePending_ ZANTO_GUARDED_BY(mutex_) = false;
  bool closed_ ZANTO_GUARDED_BY(mutex_) = false;
  size_t handedOffCalls_ ZANTO_GUARDED_BY(mutex_) = 0;
  size_t handedOffTextBytes_ ZANTO_GUARDED_BY(mutex_) = 0;
  size_t handedOffDrops_ ZANTO_GUARDED_BY(mutex_) = 0;
  size_t releasedUncalled_ ZANTO_GUARDED_BY(mutex_) = 0;  // handed-off calls released before close() said so
  TeardownNote teardownNote_ ZANTO_GUARDED_BY(mutex_) = nullptr;
};

// A handed-off call's place under its env's cap: held by the call's context
// from the hand-off until the context is freed, the call delivered or not.
class HandOffTicket {
 public:
  // Any thread. A ticket that gives nothing back until arm(). Never fails.
  HandOffTicket(std::shared_ptr<JsThreadRunner> runner, size_t textBytes)
      : runner_(std::move(runner)), textBytes_(textBytes) {}
  // Any thread, once admitHandedOff admitted the call. Never fails.
  void arm() noexcept { armed_ = true; }
  // Any thread. The call will never run, its env being torn down: the place
  // goes back now, if armed, and the env's teardown counts the call among
  // those it says it released. Never fails.
  void releaseUncalled() noexcept {
    if (armed_) runner_->releaseHandedOffUncalled(textBytes_);
    armed_ = false;
  }
  // Any thread. Gives the place back, if armed. Never fails.
  ~HandOffTicket() {
    if (armed_) runner_->forgetHandedOff(textBytes_);
  }
  HandOffTicket(const HandOffTicket&) = delete;
  HandOffTicket& operator=(const HandOffTicket&) = delete;

 private:
  const std::shared_ptr<JsThreadRunner> runner_;
  const size_t textBytes_;
  bool armed_ = false;
};

namespace detail {

// Any thread. The calling thread's last call handed off to a JS thread, if
// it is not done yet (null otherwise); never fails.
inline std::shared_ptr<HandOffMark> pendingHandOffOf(int threadId);
// Any thread. Records `mark` as thread `threadId`'s last handed-off call.
inline void rememberHandOff(int threadId, std::shared_ptr<HandOffMark> mark);
// Any thread. Forgets `mark` if it is still thread `threadId`'s last one.
inline void forgetHandOff(int threadId, const HandOffMark* mark);

// Any thread. Count a thread-safe call's context made and freed. Never fail.
inline void noteCallContextMade();
inline void noteCallContextFreed();

}  // namespace detail

// Any thread. Thread-safe calls whose context still exists (queued, or not
// yet freed); for tests and diagnostics. Never fails.
inline size_t liveCallContexts();

template <typename Done>
bool JsThreadRunner::waitRunningJobs(UniqueLock& lock, std::condition_variable& changed, Done done,
                                     Clock::time_point deadline) ZANTO_NO_THREAD_SAFETY_ANALYSIS {
  ZANTO_DCHECK_THREAD(onJsThread());
  // Asked between jobs: the wait ends at once when done() holds or time is
  // up, however many jobs are queued.
  auto stopBefore = [&]() ZANTO_NO_THREAD_SAFETY_ANALYSIS {
    if (Clock::now() >= deadline) return true;
    std::lock_guard<std::mutex> relock(*lock.native().mutex());
    return static_cast<bool>(done());
  };
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    lock.unlock();
    runPending(stopBefore);
    lock.lock();
    if (done()) break;
    changed.wait_until(lock.native(), std::min(deadline, Clock::now() + kPumpInterval), done);
  }
  return true;
}

}  // namespace zanto

#pragma GCC visibility pop

#include "js_thread_runner-inl.h"
