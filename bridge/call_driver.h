// The driver: carries out what the lanes (call_lane.h) decide, one step at a
// time, for a call's caller (CallDriver) and for a job on an env's JS thread
// (JobDriver). It decides nothing itself: every branch is the lanes' Next.
//
// Contract: the driver touches the world only through Ports: the bridge
// implements them with Node-API, the clock and condition variables
// (thread_safe_call.cpp); the model test with a scheduler of its own, which
// runs each step() when it chooses. So the code that runs a call in the
// process is the code the model explores. Nothing here throws or blocks
// but through Ports.
#pragma once

#include <memory>

#include "call_lane.h"

#pragma GCC visibility push(default)

namespace zanto::lane {

// What a step needs done outside the lanes. Each runs with the lanes' mutex
// let go, unless it says otherwise; none may throw.
class Ports {
 public:
  virtual ~Ports() = default;

  // Caller's thread, lanes' mutex held (let go while it waits): waits
  // until lanes.callerMayAct(call), or the call's deadline unless
  // `wait.untimed`, running meanwhile the jobs of `wait.serve`. Returns
  // whether the caller may act.
  virtual bool wait(Lanes& lanes, Call& call, const Next& wait) ZANTO_REQUIRES(lanes.mutex) = 0;
  // Any thread: posts one job to env's JS thread that runs a JobDriver for
  // env. False when refused (the job never runs).
  virtual bool post(EnvId env) = 0;
  // JS thread of the call's env: attempt `attempt` of the call (validation,
  // then queueing). `handedOff`: its caller is gone (the queued call counts
  // against its env's cap until delivered).
  virtual Attempt attempt(Call& call, int attempt, bool handedOff) = 0;
  // Caller's thread: the pause after a failed attempt; the hold.
  virtual void pause(Attempt failure) = 0;
  virtual void hold(Call& call) = 0;
  // Any thread: the call's waiting caller may act now.
  virtual void wake(Call& call) = 0;
  // Caller's thread: the call's caller goes (`goes.act`: HandedOff or
  // Done): the lines that say how.
  virtual void sayGone(Call& call, const Next& goes) = 0;
  // Any thread: a call without a caller to say it was dropped.
  virtual void sayDropped(Call& call, const CallView& view) = 0;
  // Any thread: an env's teardown released `count` handed-off calls.
  virtual void sayReleased(size_t count) = 0;
  // JS thread: a handed-off call's attempts ended without queueing it: its
  // env has `pending` handed-off calls left.
  virtual void handOffsPending(Call& call, size_t pending) = 0;
  // Caller's thread: the caller's next act. Observes only (tracing): what
  // it does changes no step.
  virtual void observe(Call& call, const Next& next) = 0;
};

// One call's caller. Made when the call is made (it enters the lanes then);
// step() until it returns false.
class CallDriver {
 public:
  CallDriver(Lanes& lanes, Ports& ports, std::shared_ptr<Call> call);
  CallDriver(const CallDriver&) = delete;
  CallDriver& operator=(const CallDriver&) = delete;

  // Caller's thread: carries out the current act and learns the next one.
  // False once the caller goes (the call queued, handed off or ended).
  bool step();
  // What the next step carries out.
  const Next& next() const { return next_; }
  Call& call() const { return *call_; }

 private:
  Lanes& lanes_;
  Ports& ports_;
  const std::shared_ptr<Call> call_;
  Next next_;
};

// Caller's thread: the whole of a call, from entering the lanes to its
// caller's return.
void runCall(Lanes& lanes, Ports& ports, std::shared_ptr<Call> call);

// One job on env's JS thread: takes the next call posted there and makes its
// attempts. step() until it returns false.
class JobDriver {
 public:
  JobDriver(Lanes& lanes, Ports& ports, EnvId env);
  JobDriver(const JobDriver&) = delete;
  JobDriver& operator=(const JobDriver&) = delete;

  // JS thread of env: takes the call, or makes its next attempt. False once
  // the job is over (no call to take, or no attempt left for it to make).
  bool step();
  // The call taken, null before (or when there was none).
  const std::shared_ptr<Call>& call() const { return call_; }

 private:
  Lanes& lanes_;
  Ports& ports_;
  const EnvId env_;
  std::shared_ptr<Call> call_;
  CallView view_{};
};

// JS thread of env: one job, whole.
void runJob(Lanes& lanes, Ports& ports, EnvId env);

// Any thread, lanes' mutex let go: what a transition left for others. Posts
// refused drop the calls they would have taken; `self` (the caller that
// made the transition) is not woken.
void carryOut(Lanes& lanes, Ports& ports, Effects&& fx, const Call* self = nullptr);

}  // namespace zanto::lane

#pragma GCC visibility pop
