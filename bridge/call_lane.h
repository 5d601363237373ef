// The lanes: where every thread-safe call stands, from the moment it is made
// until it is queued to JavaScript or ends otherwise, and what its caller
// does next, as one state machine.
//
// Contract: pure C++. No Node-API, no clock, no thread of its own, no wait.
// Every field is guarded by the one Lanes::mutex; every transition is a
// method that runs under it and returns what the calling thread does next
// (a Next), leaving in Effects what other threads must be told: jobs to
// post to an env's JS thread, waiting callers to wake. The driver
// (call_driver.h) carries those out; the bridge and the model test supply
// its waits, posts and attempts. A call's stage changes in one place,
// setStage.
//
//   Following ──► InLine ──► Posted ──► Attempting ──► Holding ──► Queued
//       │            │          │  ▲          │
//       │            │          │  └─Pausing◄─┤ (a caller that waits pauses
//       │            │          │             │  between attempts)
//       └────────────┴──────────┴─────────────┴──► Dropped / GaveUp / Released
//
// Order: one lane per argument signature; its calls take their turn in the
// order they entered the line (calls made on a JS thread go ahead of the
// others, among themselves in arrival order). A call enters the line when
// made, unless its own thread's previous call was handed off and its JS
// thread has not taken it yet: then it follows that call, and enters the
// line when that one is taken or ends. So one thread's calls reach each JS
// thread in the order it made them, through whichever env's record (two
// native modules on one JS thread are two envs, two job queues).
//
// Hand-off: a caller whose time runs out stops waiting; the call keeps its
// place (counted against its env's cap) and, once its turn comes, is posted
// to its JS thread and lets the lane go on at once: a handed-off call never
// holds a lane. Past the cap it is dropped. A call posted to a JS thread
// waits in its env's queue; each job posted there takes the next call of
// that queue, so the order of calls is set here, whatever order the jobs
// run in.
//
// A JS thread that waits for its own call runs meanwhile the jobs of every
// env it hosts (Next::serve): the holder it waits for may need exactly one
// of them, whichever env's record the holder came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "process.h"

#pragma GCC visibility push(default)

namespace zanto::lane {

// An env as the lanes know it: its JS-thread runner's serial number, never
// reused (an env's address may be). 0: no env.
using EnvId = uint64_t;
// The env of a call whose record names an env with no live runner (never
// readied, or torn down): never opened, so such a call is dropped.
inline constexpr EnvId kNoEnvOpen = ~EnvId{0};

// Per env at most this many handed-off calls, holding at most this many
// bytes of copied texts, until each is delivered.
inline constexpr size_t kMaxHandedOffCalls = 1024;
inline constexpr size_t kMaxHandedOffTextBytes = size_t{4} << 20;
// Validation attempts per call.
inline constexpr int kAttempts = 3;

enum class Stage : uint8_t {
  Following,   // its thread's previous call is handed off and not taken by its JS thread yet
  InLine,      // in its lane's line, behind the holder
  Posted,      // an attempt waits in its env's queue (or for its caller to post its job)
  Attempting,  // an attempt runs on the JS thread (inline for a JS-thread caller)
  Pausing,     // the lane's holder: its caller pauses before the next attempt
  Holding,     // queued to JavaScript; its caller holds the lane a while more
  // Final stages.
  Queued,    // queued to JavaScript
  GaveUp,    // its attempts found no function, or queueing failed (the attempt said why)
  Dropped,   // never queued: see Drop
  Released,  // a handed-off call whose env was torn down (said once per env)
};

// Why a call was dropped without an attempt.
enum class Drop : uint8_t { None, EmptyRecord, NoJsThread, OverCap };

// What an attempt on the JS thread found.
enum class Attempt : uint8_t { Queued, RetryAfterFailedLookup, RetryAfterNotAFunction, GaveUp };

// What the caller of a call does next.
enum class Act : uint8_t {
  Wait,       // until woken (Lanes::callerMayAct), or its deadline unless `untimed`
  Post,       // its turn came: post its attempt's job to `env`, then Lanes::posted
  Attempt,    // make attempt `attempt` here, the env's JS thread; then Lanes::attempted
  Pause,      // pause after `failure`, then Lanes::paused
  Hold,       // hold the lane a while, then Lanes::held
  HandedOff,  // go; the call goes on without its caller (say so, `countToSay` pending)
  Done,       // go; the call ended: `stage`, and `drop` when dropped (`countToSay` drops so far)
};

struct Next {
  Act act = Act::Wait;
  Stage stage = Stage::InLine;
  Drop drop = Drop::None;
  EnvId env = 0;
  int attempt = 0;
  Attempt failure = Attempt::Queued;
  bool untimed = false;  // Wait: an attempt for the call runs; its end is waited for
  size_t countToSay = 0;
  // Wait: the envs whose jobs the caller runs while it waits (it is their
  // JS thread); empty for any other thread.
  std::vector<EnvId> serve;

  bool goes() const { return act == Act::HandedOff || act == Act::Done; }
};

// What the caller of a call may know of it (a copy, taken under the mutex).
struct CallView {
  Stage stage;
  Drop drop;
  bool callerWaits;
  int attempt;
  size_t countToSay;

  bool final() const { return stage >= Stage::Queued; }
};

class Lanes;
struct Lane;

// One thread-safe call. The bridge derives from it (its arguments, the
// caller's wake-up); the lanes hold it by shared_ptr while it is anywhere in
// them.
class Call : public std::enable_shared_from_this<Call> {
 public:
  // `laneKey`: names its signature's lane (the address of that signature's
  // one exported object). `env` 0 for a call without a callback to call (the
  // empty record). `thread`: the caller's thread id. `textBytes`: what its
  // copied texts cost, counted against the cap.
  Call(const void* laneKey, EnvId env, int thread, size_t textBytes)
      : laneKey_(laneKey), env_(env), thread_(thread), textBytes_(textBytes) {}
  virtual ~Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const void* laneKey() const { return laneKey_; }
  EnvId env() const { return env_; }
  int thread() const { return thread_; }
  size_t textBytes() const { return textBytes_; }

 private:
  friend class Lanes;

  const void* const laneKey_;
  const EnvId env_;
  const int thread_;
  const size_t textBytes_;

  // The lanes' state of the call: read and written only by Lanes' methods,
  // each of which requires Lanes::mutex (the analysis cannot name another
  // object's lock from here; Lanes::view is the way in).
  struct State {
    Stage stage = Stage::InLine;
    Drop drop = Drop::None;
    bool madeOnJsThread = false;     // on some env's JS thread: it goes ahead in line
    bool madeOnItsJsThread = false;  // on its env's: its attempts may run inline
    bool callerWaits = true;
    bool timedOut = false;        // its caller's deadline passed while an attempt ran
    bool runsInline = false;      // its caller, the env's JS thread, makes its attempts
    bool countedHandOff = false;  // counted against its env's cap
    bool callerPosts = false;     // posted, its job still to be posted by its waiting caller
    int attempt = 0;
    Attempt lastFailure = Attempt::Queued;
    size_t countToSay = 0;
    std::shared_ptr<Call> previous;  // Following: its thread's earlier call
    std::shared_ptr<Call> follower;  // its thread's next call, following this one
  } state_;
};

// One argument signature's line. At most one holder at a time, whose
// caller waits.
struct Lane {
  std::shared_ptr<Call> holder;
  std::deque<std::shared_ptr<Call>> line;  // JS-thread calls first, each group in arrival order
  size_t jsThreadCallsInLine = 0;
};

// What a transition leaves for other threads, carried out by the driver
// once the lanes' mutex is let go.
struct Effects {
  // Envs to which one job each must be posted, in this order; each job
  // takes the next call of that env's queue (JobDriver).
  std::vector<EnvId> posts;
  // Waiting callers that may act now.
  std::vector<std::shared_ptr<Call>> wakes;
  // Handed-off calls dropped with no caller to say it (a refused post).
  std::vector<std::shared_ptr<Call>> unsaid;
  // Handed-off calls an env's teardown released, to be said in one line
  // (0: no line).
  size_t releasedAtTeardown = 0;
};

// Sees every stage change, in the middle of its transition; must not block
// or call back into the lanes. For diagnostics and the model test.
class StageObserver {
 public:
  virtual ~StageObserver() = default;
  virtual void staged(const Call& call, const CallView& now) = 0;
};

// All lanes of the process, their env queues and cap counters, under one
// mutex.
class Lanes {
 public:
  Lanes() = default;
  // Breaks the links between calls still following one another (the
  // process's lanes are never destroyed; a test's are).
  ~Lanes();
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  Mutex mutex;

  // ---- Envs: their runners' life -------------------------------------------
  // An env's JS-thread runner was made on thread `jsThread`: calls may be
  // posted to it. Calls for an env never opened, or closed, are dropped
  // ("no JS thread").
  void envOpened(EnvId env, int jsThread) ZANTO_REQUIRES(mutex);
  // JS thread of `env`, at its teardown: refuses its later calls; releases
  // its posted ones; says how many handed-off calls go uncalled.
  void envClosed(EnvId env, Effects& fx) ZANTO_REQUIRES(mutex);

  // ---- The caller's transitions: each returns what it does next ------------
  // A call is made: it follows its thread's handed-off call, or enters its
  // lane's line (taking its turn at once if the lane is free).
  Next arrive(const std::shared_ptr<Call>& call, Effects& fx) ZANTO_REQUIRES(mutex);
  // What the caller does now (after a wake-up).
  Next next(const Call& call) const ZANTO_REQUIRES(mutex);
  // Whether the caller's wait ends: next(call) is not Wait.
  bool callerMayAct(const Call& call) const ZANTO_REQUIRES(mutex);
  // The caller's time ran out: the call is handed off (keeps its place,
  // counted against the cap), or dropped (over the cap, its env gone, or
  // nothing to call). While an attempt runs: Wait, untimed, for its end.
  Next timedOut(Call& call, Effects& fx) ZANTO_REQUIRES(mutex);
  // The caller posted its call's job (`accepted`), or the post was refused
  // (the call is dropped: no JS thread).
  Next posted(Call& call, bool accepted, Effects& fx) ZANTO_REQUIRES(mutex);
  // The caller's own attempt (Act::Attempt) ended with `result`.
  Next attempted(Call& call, Attempt result, Effects& fx) ZANTO_REQUIRES(mutex);
  // The caller paused: the next attempt is posted (or runs inline).
  Next paused(Call& call, Effects& fx) ZANTO_REQUIRES(mutex);
  // The caller held: the call is Queued, the lane goes on.
  Next held(Call& call, Effects& fx) ZANTO_REQUIRES(mutex);

  // ---- The JS thread's transitions -----------------------------------------
  // JS thread of `env`: the next call posted to it, now Attempting, or null
  // (its env closed, or nothing left to take). Its thread's next call,
  // following it, enters its line.
  std::shared_ptr<Call> takeNext(EnvId env, Effects& fx) ZANTO_REQUIRES(mutex);
  // JS thread: an attempt of a call taken by takeNext ended with `result`.
  // Returns whether the JS thread makes the next attempt at once (a
  // handed-off call: no caller to pause).
  bool attemptDone(Call& call, Attempt result, Effects& fx) ZANTO_REQUIRES(mutex);
  // Any thread: a job posted to env was refused (its JS thread cannot be
  // woken): the last call posted there, which that job would have taken,
  // is dropped ("no JS thread"; in Effects::unsaid when no caller waits to
  // say it) and returned, or null when none is left.
  std::shared_ptr<Call> postRefused(EnvId env, Effects& fx) ZANTO_REQUIRES(mutex);

  // ---- Hand-offs queued to JavaScript ---------------------------------------
  // Any thread: a handed-off call queued to JavaScript was delivered or
  // freed uncalled: its place under the cap is given back.
  void deliveredHandedOff(EnvId env, size_t textBytes) ZANTO_REQUIRES(mutex);
  // JS thread of `env`: a handed-off call queued to JavaScript is freed
  // uncalled because its env can no longer run JavaScript: as
  // deliveredHandedOff, and the env's teardown counts it among the calls
  // it says it released (after the teardown, it was counted then).
  void releasedUncalled(EnvId env, size_t textBytes) ZANTO_REQUIRES(mutex);
  // Handed-off calls of env not yet delivered.
  size_t handedOffPending(EnvId env) const ZANTO_REQUIRES(mutex);

  // The call as its caller may see it.
  CallView view(const Call& call) const ZANTO_REQUIRES(mutex);
  // The invariants that hold between transitions: empty when they hold,
  // else what broke. `atRest`: also that nothing is left (no call anywhere,
  // every counter back to zero, no closed env remembered). Thread-check
  // builds check them after every transition and abort on a break.
  std::string brokenInvariant(bool atRest = false) const ZANTO_REQUIRES(mutex);
  // Sees every stage change from now on (null: none).
  void observe(StageObserver* observer) ZANTO_REQUIRES(mutex) { observer_ = observer; }

 private:
  struct Env {
    std::deque<std::shared_ptr<Call>> posted;  // waiting for a job on the JS thread
    int jsThread = 0;
    size_t handedOff = 0;
    size_t textBytes = 0;
    size_t drops = 0;
    size_t releasedUncalled = 0;  // before its teardown, to be said with it
    bool closed = false;
  };

  static bool mayAct(const Call::State& s);
  // The one place a call's stage changes; wakes its waiting caller when it
  // may act now.
  void setStage(Call& call, Stage stage, Effects& fx) ZANTO_REQUIRES(mutex);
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
  // that freed them, so no transition nests in another); then, in
  // thread-check builds, the invariants.
  void settle(Effects& fx) ZANTO_REQUIRES(mutex);
  void forgetEnvIfDone(EnvId id) ZANTO_REQUIRES(mutex);
  Lane& laneOf(const Call& call) ZANTO_REQUIRES(mutex);
  Env* envOf(EnvId id) ZANTO_REQUIRES(mutex);
  const Env* envOf(EnvId id) const ZANTO_REQUIRES(mutex);
  bool isJsThread(int thread) const ZANTO_REQUIRES(mutex);
  // Whether any open env whose JS thread is `thread` has calls posted.
  bool postedToThread(int thread) const ZANTO_REQUIRES(mutex);

  std::unordered_map<const void*, Lane> lanes_ ZANTO_GUARDED_BY(mutex);
  std::unordered_map<EnvId, Env> envs_ ZANTO_GUARDED_BY(mutex);
  // Each thread's last call handed off while not yet taken by its JS thread.
  std::unordered_map<int, std::shared_ptr<Call>> lastHandedOff_ ZANTO_GUARDED_BY(mutex);
  // Followers freed during the current transition, to enter their lines.
  std::deque<std::shared_ptr<Call>> entering_ ZANTO_GUARDED_BY(mutex);
  StageObserver* observer_ ZANTO_GUARDED_BY(mutex) = nullptr;
};

}  // namespace zanto::lane

#pragma GCC visibility pop
