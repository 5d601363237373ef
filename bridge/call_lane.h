// The lanes: where every thread-safe call stands, from the moment it is made
// until it is queued to JavaScript or ends otherwise, as one state machine.
//
// Contract: pure C++. No Node-API, no clock, no thread of its own, no wait:
// the bridge (thread_safe_call.h) supplies the JS-thread side, the clock and
// the waits, and a model test drives the same code with a scheduler of its
// own. Every field is guarded by the one Lanes::mutex; every transition is
// a method that runs under it and returns what the bridge must do next:
// wake a call's waiting caller (Call::changed()), post a job to an env's JS
// thread (Effects::posts). A call's stage changes in one place, setStage.
//
//   Following ──► InLine ──► Posted ──► Attempting ──► Queued
//       │            │          │  ▲          │
//       │            │          │  └─Pausing◄─┤ (a caller that waits pauses
//       │            │          │             │  between attempts)
//       └────────────┴──────────┴─────────────┴──► Dropped / GaveUp / Released
//   Holding: Queued whose waiting caller still holds the lane (the hold).
//
// Order: one lane per argument signature; its calls take their turn in the
// order they entered the line (calls made on a JS thread go ahead of the
// others, among themselves in arrival order). A call enters the line when
// made, unless its own thread's previous call was handed off and has not
// been posted to its JS thread yet: then it follows that call, and enters
// the line when that one is posted or ends. So one thread's calls reach
// their JS thread in the order it made them.
//
// Hand-off: a caller whose time runs out stops waiting; the call keeps its
// place (counted against its env's cap) and, once its turn comes, is posted
// to its JS thread and lets the lane go on at once. Past the cap it is
// dropped. A call posted to a JS thread waits in its env's queue; jobs the
// bridge posts each take the next call of that queue, so the order of calls
// is set here, whatever order the jobs run in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process.h"

#pragma GCC visibility push(default)

namespace zanto::lane {

// An env as the lanes know it: a number given when its JS-thread runner was
// made, never reused (an env's address may be). 0: no env.
using EnvId = uint64_t;
// The env of a call whose record names an env with no live runner (never
// readied, or torn down): never opened, so such a call is dropped.
inline constexpr EnvId kNoEnvOpen = ~EnvId{0};

// Per env at most this many handed-off calls, holding at most this many
// bytes of copied texts, until each is delivered.
inline constexpr size_t kMaxHandedOffCalls = 1024;
inline constexpr size_t kMaxHandedOffTextBytes = size_t{4} << 20;
inline constexpr int kAttempts = 3;

enum class Stage : uint8_t {
  Following,   // its thread's previous call is handed off and not posted yet
  InLine,      // in its lane's line, behind the holder
  Posted,      // an attempt waits in its env's queue
  Attempting,  // an attempt runs on the JS thread (inline for a JS-thread caller)
  Pausing,     // the lane's holder: its caller pauses before the next attempt
  Holding,     // queued to JavaScript; its caller holds the lane a while more
  // Final stages.
  Queued,    // queued to JavaScript
  GaveUp,    // its attempts found no function, or queueing failed (the attempt said why)
  Dropped,   // never queued: see Call::drop()
  Released,  // a handed-off call whose env was torn down (said once per env)
};

// Why a call was dropped without an attempt.
enum class Drop : uint8_t { None, EmptyRecord, NoJsThread, OverCap };

// What an attempt on the JS thread found.
enum class Attempt : uint8_t { Queued, RetryAfterFailedLookup, RetryAfterNotAFunction, GaveUp };

// What the caller of a call may know of it (a copy, taken under the mutex).
struct CallView {
  Stage stage;
  Drop drop;
  bool callerWaits;
  bool callerPosts;  // its caller must post its job (postByCaller)
  bool runsInline;   // its caller, the env's JS thread, makes its attempts
  int attempt;
  // Handed-off calls pending in its env when this one was handed off
  // (itself included), or the drops so far when it was dropped over the cap.
  size_t countToSay;

  bool final() const { return stage >= Stage::Queued; }
  // Whether the wait of a caller whose call stands so ends: an attempt for
  // it to run inline, a pause, the hold, or the end.
  bool callerMayAct() const {
    return final() || callerPosts || stage == Stage::Pausing || stage == Stage::Holding ||
           (stage == Stage::Attempting && runsInline);
  }
};

class Lanes;
class Lane;

// One thread-safe call. The bridge derives from it (its arguments, the
// caller's condition variable); the lanes hold it by shared_ptr while it is
// anywhere in them.
class Call : public std::enable_shared_from_this<Call> {
 public:
  // `env` 0 for a call without a callback to call (the empty record).
  // `madeOnJsThread`: made on some env's JS thread (it goes ahead in line);
  // `madeOnItsJsThread`: on `env`'s own (its attempts run there, inline).
  // `textBytes`: what its copied texts cost, counted against the cap.
  Call(Lane& lane, EnvId env, int thread, bool madeOnJsThread, bool madeOnItsJsThread, size_t textBytes)
      : lane_(lane),
        env_(env),
        thread_(thread),
        madeOnJsThread_(madeOnJsThread || madeOnItsJsThread),
        madeOnItsJsThread_(madeOnItsJsThread),
        textBytes_(textBytes) {}
  virtual ~Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Lane& lane() const { return lane_; }
  EnvId env() const { return env_; }
  int thread() const { return thread_; }
  bool madeOnJsThread() const { return madeOnJsThread_; }
  bool madeOnItsJsThread() const { return madeOnItsJsThread_; }
  size_t textBytes() const { return textBytes_; }

 protected:
  // Under the lanes' mutex: the call's stage changed (to `now`) while its
  // caller may be waiting. Must not block or call back into the lanes.
  virtual void changed(const CallView& now) { (void)now; }

 private:
  friend class Lanes;

  Lane& lane_;
  const EnvId env_;
  const int thread_;
  const bool madeOnJsThread_;
  const bool madeOnItsJsThread_;
  const size_t textBytes_;

  // The lanes' state of the call: read and written only by Lanes' methods,
  // each of which requires Lanes::mutex (the analysis cannot name another
  // object's lock from here; Lanes::view is the bridge's way in).
  struct State {
    Stage stage = Stage::InLine;
    Drop drop = Drop::None;
    bool callerWaits = true;
    bool runsInline = false;       // its caller, the env's JS thread, makes its attempts
    bool countedHandOff = false;   // counted against its env's cap
    bool callerPosts = false;      // posted, its job still to be posted by its waiting caller
    int attempt = 0;
    size_t countToSay = 0;
    std::shared_ptr<Call> previous;  // Following: its thread's earlier call
    std::shared_ptr<Call> follower;  // its thread's next call, following this one
  } state_;
};

// One argument signature's line. At most one holder at a time.
class Lane {
 public:
  Lane() = default;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

 private:
  // Read and written only by Lanes' methods, under Lanes::mutex.
  friend class Lanes;
  std::shared_ptr<Call> holder_;
  std::deque<std::shared_ptr<Call>> line_;  // JS-thread calls first, each group in arrival order
  size_t jsThreadCallsInLine_ = 0;
};

// What a transition leaves for the bridge to do once it has the answer.
struct Effects {
  // Envs to which one job each must be posted, in this order; each job
  // runs takeNext(env) on that env's JS thread.
  std::vector<EnvId> posts;
  // Handed-off calls an env's teardown released, to be said in one line
  // (0: no line).
  size_t releasedAtTeardown = 0;
};

// All lanes of the process, their env queues and cap counters, under one
// mutex.
class Lanes {
 public:
  // The cap on handed-off calls per env (the model test shrinks it).
  explicit Lanes(size_t maxHandedOffCalls = kMaxHandedOffCalls, size_t maxHandedOffTextBytes = kMaxHandedOffTextBytes)
      : maxHandedOffCalls_(maxHandedOffCalls), maxHandedOffTextBytes_(maxHandedOffTextBytes) {}
  // Breaks the links between calls still following one another (the
  // process's lanes are never destroyed; a test's are).
  ~Lanes();
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  Mutex mutex;

  // An env's JS-thread runner was made: calls may be posted to it. Calls
  // for an env never opened, or closed, are dropped ("no JS thread").
  void envOpened(EnvId env) ZANTO_REQUIRES(mutex);
  // A call is made: it follows its thread's handed-off call, or enters its
  // lane's line (taking its turn at once if the lane is free).
  void arrive(const std::shared_ptr<Call>& call, Effects& fx) ZANTO_REQUIRES(mutex);
  // The caller's time ran out while its call was not yet attempting:
  // the call is handed off (keeps its place, counted against the cap), or
  // dropped (over the cap, its env gone, or nothing to call; see drop()).
  // False, with nothing changed, while an attempt runs: wait for its end.
  bool callerTimedOut(Call& call, Effects& fx) ZANTO_REQUIRES(mutex);
  // The caller of a Pausing call paused: the next attempt is posted (or
  // runs inline).
  void pauseOver(Call& call, Effects& fx) ZANTO_REQUIRES(mutex);
  // The waiting caller of a call posted in its turn takes on posting its
  // job (so that what the caller marks before, as its trace's spans, comes
  // before the JS thread can take it): the env to post to, or 0.
  EnvId postByCaller(Call& call) ZANTO_REQUIRES(mutex);
  // The caller of a Holding call held: the call is Queued, the lane goes on.
  void holdOver(Call& call, Effects& fx) ZANTO_REQUIRES(mutex);

  // JS thread of `env`: the next call posted to it, now Attempting, or null
  // (its env closed, or the call was taken back).
  std::shared_ptr<Call> takeNext(EnvId env) ZANTO_REQUIRES(mutex);
  // JS thread: an attempt of an Attempting call ended with `result`.
  // Returns whether the JS thread makes the next attempt at once (a
  // handed-off call: no caller to pause).
  bool attemptDone(Call& call, Attempt result, Effects& fx) ZANTO_REQUIRES(mutex);
  // Any thread: a job posted to env was refused (its JS thread cannot be
  // woken): the last call posted there, which that job would have taken,
  // is dropped ("no JS thread") and returned, or null when none is left.
  std::shared_ptr<Call> postRefused(EnvId env, Effects& fx) ZANTO_REQUIRES(mutex);

  // JS thread of `env`, at its teardown: refuses its later calls; releases
  // its posted ones; says how many handed-off calls go uncalled.
  void envClosed(EnvId env, Effects& fx) ZANTO_REQUIRES(mutex);
  // Any thread: a handed-off call queued to JavaScript was delivered or
  // freed uncalled: its place under the cap is given back.
  void deliveredHandedOff(EnvId env, size_t textBytes) ZANTO_REQUIRES(mutex);
  // JS thread of `env`: a handed-off call queued to JavaScript is freed
  // uncalled because its env can no longer run JavaScript: as
  // deliveredHandedOff, and the env's teardown counts it among the calls
  // it says it released (after the teardown, it was counted then).
  void releasedUncalled(EnvId env, size_t textBytes) ZANTO_REQUIRES(mutex);
  // Whether env is known closed.
  bool closed(EnvId env) const ZANTO_REQUIRES(mutex);
  // The call as its caller may see it.
  CallView view(const Call& call) const ZANTO_REQUIRES(mutex) {
    const Call::State& s = call.state_;
    return CallView{s.stage, s.drop, s.callerWaits, s.callerPosts, s.runsInline, s.attempt, s.countToSay};
  }

  // For tests and diagnostics.
  size_t handedOffPending(EnvId env) const ZANTO_REQUIRES(mutex);
  size_t envsTracked() const ZANTO_REQUIRES(mutex) { return envs_.size(); }
  const Call* holderOf(const Lane& lane) const ZANTO_REQUIRES(mutex) { return lane.holder_.get(); }
  size_t threadsFollowed() const ZANTO_REQUIRES(mutex) { return lastHandedOff_.size(); }

 private:
  struct Env {
    std::deque<std::shared_ptr<Call>> posted;  // waiting for a job on the JS thread
    size_t handedOff = 0;
    size_t textBytes = 0;
    size_t drops = 0;
    size_t releasedUncalled = 0;  // before its teardown, to be said with it
    bool closed = false;
  };

  // The one place a call's stage changes.
  void setStage(Call& call, Stage stage) ZANTO_REQUIRES(mutex);
  // The call stands in its lane's line now (or takes its turn at once).
  void enterLine(const std::shared_ptr<Call>& call, Effects& fx) ZANTO_REQUIRES(mutex);
  // The call's turn came: true when it holds the lane now; false when it
  // ended or, handed off, was posted and let the lane go on.
  bool takeTurn(const std::shared_ptr<Call>& call, Effects& fx) ZANTO_REQUIRES(mutex);
  // The call's next attempt waits in its env's queue for a job.
  void post(const std::shared_ptr<Call>& call, Effects& fx) ZANTO_REQUIRES(mutex);
  // The lane's holder left: the next in line takes its turn.
  void advance(Lane& lane, Effects& fx) ZANTO_REQUIRES(mutex);
  // The call leaves wherever it waits (its thread's chain, its lane's line,
  // its env's queue), before it ends there.
  void withdraw(Call& call) ZANTO_REQUIRES(mutex);
  // The call's final stage; the lane goes on if it held it.
  void end(Call& call, Stage stage, Drop drop, Effects& fx) ZANTO_REQUIRES(mutex);
  // The call no longer holds its thread's later calls back (posted or ended).
  void releaseFollower(Call& call) ZANTO_REQUIRES(mutex);
  // Calls freed to enter their lines meanwhile do so (after the transition
  // that freed them, so no transition nests in another).
  void settle(Effects& fx) ZANTO_REQUIRES(mutex);
  void forgetEnvIfDone(EnvId id) ZANTO_REQUIRES(mutex);
  Env* envOf(EnvId id) ZANTO_REQUIRES(mutex);
  const Env* envOf(EnvId id) const ZANTO_REQUIRES(mutex);

  const size_t maxHandedOffCalls_;
  const size_t maxHandedOffTextBytes_;
  std::unordered_map<EnvId, Env> envs_ ZANTO_GUARDED_BY(mutex);
  // Each thread's last call handed off while not yet posted.
  std::unordered_map<int, std::shared_ptr<Call>> lastHandedOff_ ZANTO_GUARDED_BY(mutex);
  // Followers freed during the current transition, to enter their lines.
  std::deque<std::shared_ptr<Call>> entering_ ZANTO_GUARDED_BY(mutex);
};

}  // namespace zanto::lane

#pragma GCC visibility pop

#include "call_lane-inl.h"
