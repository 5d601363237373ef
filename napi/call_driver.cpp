// The driver (bridge/call_driver.h): each step carries out one Next and asks
// the lanes for the following one.
#include "zanto/bridge/call_driver.h"

#include <utility>

namespace zanto::lane {

CallDriver::CallDriver(Lanes& lanes, Ports& ports, std::shared_ptr<Call> call)
    : lanes_(lanes), ports_(ports), call_(std::move(call)) {
  Effects fx;
  {
    MutexLock lock(lanes_.mutex);
    next_ = lanes_.arrive(call_, fx);
  }
  carryOut(lanes_, ports_, std::move(fx), call_.get());
  ports_.observe(*call_, next_);
}

// Each step carries out the current Next through the ports, then applies the matching lanes
// transition under the lanes mutex. Wait is the exception: it holds the mutex while it waits.
// HandedOff and Done say the call gone and return false, which ends the loop in runCall.
bool CallDriver::step() {
  Call& call = *call_;
  Effects fx;
  Next next;
  switch (next_.act) {
    case Act::Wait: {
      MutexLock lock(lanes_.mutex);
      // A wait that ends false goes to timedOut, which may hand the call off or drop it when its
      // env is missing, closed or over the cap.
      next = ports_.wait(lanes_, call, next_) ? lanes_.next(call) : lanes_.timedOut(call, fx);
      break;
    }
    case Act::Post: {
      // The post is attempted before the mutex is taken; posted() then drops the call, or the
      // env's last posted call, if the post was refused.
      const bool accepted = ports_.post(next_.env);
      MutexLock lock(lanes_.mutex);
      next = lanes_.posted(call, accepted, fx);
      break;
    }
    case Act::Attempt: {
      const Attempt result = ports_.attempt(call, next_.attempt, /*handedOff=*/false);
      MutexLock lock(lanes_.mutex);
      next = lanes_.attempted(call, result, fx);
      break;
    }
    case Act::Pause: {
      ports_.pause(next_.failure);
      MutexLock lock(lanes_.mutex);
      next = lanes_.paused(call, fx);
      break;
    }
    case Act::Hold: {
      ports_.hold(call);
      MutexLock lock(lanes_.mutex);
      next = lanes_.held(call, fx);
      break;
    }
    case Act::HandedOff:
    case Act::Done:
      ports_.sayGone(call, next_);
      return false;
  }
  // Passing the call as self keeps carryOut from waking the call this thread is already driving.
  carryOut(lanes_, ports_, std::move(fx), &call);
  ports_.observe(call, next);
  next_ = std::move(next);
  return true;
}

void runCall(Lanes& lanes, Ports& ports, std::shared_ptr<Call> call) {
  CallDriver driver(lanes, ports, std::move(call));
  while (driver.step()) {
  }
}

JobDriver::JobDriver(Lanes& lanes, Ports& ports, EnvId env) : lanes_(lanes), ports_(ports), env_(env) {}

// The first step takes the env's oldest posted call and returns false if there is none. A later
// step attempts that call and repeats only when attemptDone asks for another try, so one job
// carries out at most one posted call.
bool JobDriver::step() {
  if (call_ == nullptr) {
    Effects fx;
    {
      MutexLock lock(lanes_.mutex);
      call_ = lanes_.takeNext(env_, fx);
      if (call_ != nullptr) view_ = lanes_.view(*call_);
    }
    carryOut(lanes_, ports_, std::move(fx));
    return call_ != nullptr;
  }
  const bool handedOff = !view_.callerWaits;
  const Attempt result = ports_.attempt(*call_, view_.attempt, handedOff);
  Effects fx;
  bool again = false;
  bool unqueuedHandOff = false;  // its place under the cap given back: the count changed
  size_t pending = 0;
  {
    MutexLock lock(lanes_.mutex);
    again = lanes_.attemptDone(*call_, result, fx);
    view_ = lanes_.view(*call_);
    // A handed-off call that ended other than Queued gave back its place under the cap in end(),
    // so the new pending count is reported.
    unqueuedHandOff = handedOff && view_.final() && view_.stage != Stage::Queued;
    if (unqueuedHandOff) pending = lanes_.handedOffPending(env_);
  }
  if (unqueuedHandOff) ports_.handOffsPending(*call_, pending);
  carryOut(lanes_, ports_, std::move(fx));
  return again;
}

void runJob(Lanes& lanes, Ports& ports, EnvId env) {
  JobDriver job(lanes, ports, env);
  while (job.step()) {
  }
}

void carryOut(Lanes& lanes, Ports& ports, Effects&& fx, const Call* self) {
  for (EnvId env : fx.posts) {
    // A refused post drops that env's last posted call through postRefused, and the effects of
    // that transition are carried out recursively.
    if (ports.post(env)) continue;
    // No job will take the call: it is dropped, said by its caller if it
    // waits, else below (a closed env said its teardown line already).
    Effects more;
    {
      MutexLock lock(lanes.mutex);
      (void)lanes.postRefused(env, more);
    }
    carryOut(lanes, ports, std::move(more), self);
  }
  for (const std::shared_ptr<Call>& call : fx.wakes) {
    if (call.get() != self) ports.wake(*call);
  }
  for (const std::shared_ptr<Call>& call : fx.unsaid) {
    CallView view{};
    {
      MutexLock lock(lanes.mutex);
      view = lanes.view(*call);
    }
    // The view is read under the mutex, but the drop is said only after the mutex is released.
    ports.sayDropped(*call, view);
  }
  if (fx.releasedAtTeardown > 0) ports.sayReleased(fx.releasedAtTeardown);
}

}  // namespace zanto::lane
