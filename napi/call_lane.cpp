// The lanes' transitions (bridge/call_lane.h).
#include "zanto/bridge/call_lane.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zanto::lane {

Lanes::~Lanes() {
  MutexLock lock(mutex);
  for (auto& [thread, last] : lastHandedOff_) {
    for (std::shared_ptr<Call> call = last; call != nullptr;) {
      std::shared_ptr<Call> previous = std::move(call->state_.previous);
      call->state_.follower = nullptr;
      call = std::move(previous);
    }
  }
}

void Lanes::envOpened(EnvId env, int jsThread) { envs_.try_emplace(env).first->second.jsThread = jsThread; }

void Lanes::envClosed(EnvId id, Effects& fx) {
  Env* env = envOf(id);
  if (env == nullptr || env->closed) return;
  env->closed = true;
  // Every handed-off call not yet delivered: those in lines are released
  // when their turn comes, those queued to JavaScript already when the
  // env's teardown frees them.
  fx.releasedAtTeardown = env->handedOff + env->releasedUncalled;
  std::deque<std::shared_ptr<Call>> posted;
  posted.swap(env->posted);
  for (const std::shared_ptr<Call>& call : posted) {
    // A waiting caller says its drop; a handed-off call was counted above.
    end(*call, call->state_.callerWaits ? Stage::Dropped : Stage::Released,
        call->state_.callerWaits ? Drop::NoJsThread : Drop::None, fx);
  }
  forgetEnvIfDone(id);
  settle(fx);
}

Next Lanes::arrive(const std::shared_ptr<Call>& call, Effects& fx) {
  Call::State& s = call->state_;
  const Env* env = envOf(call->env());
  s.madeOnItsJsThread = env != nullptr && !env->closed && env->jsThread == call->thread();
  s.madeOnJsThread = s.madeOnItsJsThread || isJsThread(call->thread());
  auto last = lastHandedOff_.find(call->thread());
  if (last != lastHandedOff_.end()) {
    // Its thread's previous call is handed off and not posted yet.
    s.previous = last->second;
    last->second->state_.follower = call;
    setStage(*call, Stage::Following, fx);
  } else {
    enterLine(call, fx);
  }
  settle(fx);
  return next(*call);
}

bool Lanes::callerMayAct(const Call& call) const { return mayAct(call.state_); }

bool Lanes::mayAct(const Call::State& s) {
  return s.stage >= Stage::Queued || !s.callerWaits || s.callerPosts || s.stage == Stage::Pausing ||
         s.stage == Stage::Holding || (s.stage == Stage::Attempting && s.runsInline);
}

Next Lanes::next(const Call& call) const {
  const Call::State& s = call.state_;
  Next n;
  n.stage = s.stage;
  n.countToSay = s.countToSay;
  if (s.stage >= Stage::Queued) {
    n.act = Act::Done;
    n.drop = s.drop;
  } else if (!s.callerWaits) {
    n.act = Act::HandedOff;
  } else if (s.callerPosts) {
    n.act = Act::Post;
    n.env = call.env();
  } else if (s.stage == Stage::Pausing) {
    n.act = Act::Pause;
    n.failure = s.lastFailure;
  } else if (s.stage == Stage::Holding) {
    n.act = Act::Hold;
  } else if (s.stage == Stage::Attempting && s.runsInline) {
    n.act = Act::Attempt;
    n.attempt = s.attempt;
  } else {
    n.act = Act::Wait;
    n.untimed = s.timedOut && s.stage == Stage::Attempting;
    if (s.madeOnJsThread) {
      // Its thread serves every env it hosts while it waits.
      for (const auto& [id, env] : envs_) {
        if (!env.closed && env.jsThread == call.thread()) n.serve.push_back(id);
      }
    }
  }
  return n;
}

Next Lanes::timedOut(Call& call, Effects& fx) {
  Call::State& s = call.state_;
  switch (s.stage) {
    case Stage::Following:
    case Stage::InLine:
    case Stage::Posted:
      break;
    case Stage::Attempting:
      s.timedOut = true;  // short: its end is waited for
      return next(call);
    default:
      return next(call);  // it acts, or goes, already
  }
  if (!s.callerWaits) return next(call);
  Env* env = envOf(call.env());
  if (call.env() == 0 || env == nullptr || env->closed) {
    withdraw(call);
    end(call, Stage::Dropped, call.env() == 0 ? Drop::EmptyRecord : Drop::NoJsThread, fx);
  } else if (env->handedOff >= kMaxHandedOffCalls || call.textBytes() > kMaxHandedOffTextBytes - env->textBytes) {
    s.countToSay = ++env->drops;
    withdraw(call);
    end(call, Stage::Dropped, Drop::OverCap, fx);
  } else {
    s.countToSay = ++env->handedOff;
    env->textBytes += call.textBytes();
    s.countedHandOff = true;
    s.callerWaits = false;
    if (s.callerPosts) {
      // Its turn came but its caller had not posted its job yet.
      s.callerPosts = false;
      fx.posts.push_back(call.env());
    }
    // Its thread's next call follows it until its JS thread takes it.
    lastHandedOff_[call.thread()] = call.shared_from_this();
    if (s.stage == Stage::Posted) {
      // Waiting in its env's queue already: it keeps that place, and the
      // lane goes on at once.
      Lane& lane = laneOf(call);
      if (lane.holder.get() == &call) advance(lane, fx);
    }
  }
  settle(fx);
  return next(call);
}

Next Lanes::posted(Call& call, bool accepted, Effects& fx) {
  Call::State& s = call.state_;
  if (s.callerPosts) {
    s.callerPosts = false;
    if (!accepted && s.stage == Stage::Posted) {
      // Still waiting for the job that will never come: dropped, said by its caller.
      withdraw(call);
      end(call, Stage::Dropped, Drop::NoJsThread, fx);
    } else if (!accepted) {
      // A job took it already: the refused job would have taken the last call posted there.
      (void)postRefused(call.env(), fx);
    }
  }
  settle(fx);
  return next(call);
}

Next Lanes::attempted(Call& call, Attempt result, Effects& fx) {
  (void)attemptDone(call, result, fx);
  return next(call);
}

Next Lanes::paused(Call& call, Effects& fx) {
  if (call.state_.stage == Stage::Pausing) {
    const Env* env = envOf(call.env());
    if (env == nullptr || env->closed) {
      end(call, Stage::Dropped, Drop::NoJsThread, fx);
    } else if (call.state_.runsInline && !postedToThread(call.thread())) {
      setStage(call, Stage::Attempting, fx);
    } else {
      call.state_.runsInline = false;
      post(call.shared_from_this(), fx);
    }
  }
  settle(fx);
  return next(call);
}

Next Lanes::held(Call& call, Effects& fx) {
  if (call.state_.stage == Stage::Holding) end(call, Stage::Queued, Drop::None, fx);
  settle(fx);
  return next(call);
}

std::shared_ptr<Call> Lanes::takeNext(EnvId id, Effects& fx) {
  Env* env = envOf(id);
  if (env == nullptr || env->closed || env->posted.empty()) return nullptr;
  std::shared_ptr<Call> call = std::move(env->posted.front());
  env->posted.pop_front();
  setStage(*call, Stage::Attempting, fx);
  // Taken by its JS thread: its thread's next call may go on, and reaches
  // that JS thread after it, through whichever env's record.
  releaseFollower(*call);
  settle(fx);
  return call;
}

bool Lanes::attemptDone(Call& call, Attempt result, Effects& fx) {
  Call::State& s = call.state_;
  if (s.stage != Stage::Attempting) return false;
  bool again = false;
  switch (result) {
    case Attempt::Queued:
      if (s.callerWaits) {
        setStage(call, Stage::Holding, fx);
      } else {
        end(call, Stage::Queued, Drop::None, fx);
      }
      break;
    case Attempt::RetryAfterFailedLookup:
    case Attempt::RetryAfterNotAFunction:
      ++s.attempt;
      s.lastFailure = result;
      if (s.attempt >= kAttempts) {
        end(call, Stage::GaveUp, Drop::None, fx);
      } else if (s.callerWaits) {
        setStage(call, Stage::Pausing, fx);
      } else {
        again = true;  // no caller to pause: a pause on the JS thread could change nothing it checks
      }
      break;
    case Attempt::GaveUp:
      end(call, Stage::GaveUp, Drop::None, fx);
      break;
  }
  settle(fx);
  return again;
}

std::shared_ptr<Call> Lanes::postRefused(EnvId id, Effects& fx) {
  Env* env = envOf(id);
  if (env == nullptr || env->posted.empty()) return nullptr;
  std::shared_ptr<Call> call = std::move(env->posted.back());
  env->posted.pop_back();
  end(*call, Stage::Dropped, Drop::NoJsThread, fx);
  if (!call->state_.callerWaits) fx.unsaid.push_back(call);  // no caller to say it
  settle(fx);
  return call;
}

void Lanes::deliveredHandedOff(EnvId id, size_t textBytes) {
  Env* env = envOf(id);
  if (env == nullptr) return;
  --env->handedOff;
  env->textBytes -= textBytes;
  forgetEnvIfDone(id);
}

void Lanes::releasedUncalled(EnvId id, size_t textBytes) {
  Env* env = envOf(id);
  if (env == nullptr) return;
  if (!env->closed) ++env->releasedUncalled;
  deliveredHandedOff(id, textBytes);
}

size_t Lanes::handedOffPending(EnvId id) const {
  const Env* env = envOf(id);
  return env == nullptr ? 0 : env->handedOff;
}

CallView Lanes::view(const Call& call) const {
  const Call::State& s = call.state_;
  return CallView{s.stage, s.drop, s.callerWaits, s.attempt, s.countToSay};
}

std::string Lanes::brokenInvariant(bool atRest) const {
  auto holds = [](const Call::State& s) {
    return s.stage == Stage::Posted || s.stage == Stage::Attempting || s.stage == Stage::Pausing ||
           s.stage == Stage::Holding;
  };
  for (const auto& [key, lane] : lanes_) {
    if (lane.holder != nullptr) {
      const Call::State& h = lane.holder->state_;
      if (!h.callerWaits) return "a handed-off call holds its lane";
      if (!holds(h)) return "a lane's holder is neither posted, attempting, pausing nor holding";
      if (lane.holder->laneKey() != key) return "a call holds another signature's lane";
    } else if (!lane.line.empty()) {
      return "a free lane has calls in line";
    }
    if (lane.jsThreadCallsInLine > lane.line.size()) return "more JS-thread calls counted in line than stand there";
    for (size_t i = 0; i < lane.line.size(); ++i) {
      const Call::State& c = lane.line[i]->state_;
      if (c.stage != Stage::InLine) return "a call in line is not InLine";
      if ((i < lane.jsThreadCallsInLine) != c.madeOnJsThread)
        return "a JS thread's call stands behind an engine thread's";
    }
    if (atRest && (lane.holder != nullptr || !lane.line.empty())) return "a lane is still held at rest";
  }
  for (const auto& [id, env] : envs_) {
    if (env.handedOff > kMaxHandedOffCalls || env.textBytes > kMaxHandedOffTextBytes) return "an env's cap was passed";
    for (const std::shared_ptr<Call>& call : env.posted) {
      if (call->state_.stage != Stage::Posted || call->env() != id)
        return "a call in an env's queue is not posted there";
    }
    if (env.closed && !env.posted.empty()) return "a closed env keeps posted calls";
    if (atRest && (env.handedOff != 0 || env.textBytes != 0 || !env.posted.empty()))
      return "an env's counters are not back to zero at rest";
    if (atRest && env.closed) return "a closed env is still remembered at rest";
  }
  for (const auto& [thread, last] : lastHandedOff_) {
    const Call::State& s = last->state_;
    if (s.callerWaits || (s.stage != Stage::Following && s.stage != Stage::InLine && s.stage != Stage::Posted)) {
      return "a thread follows a call that is not a handed-off one waiting for its JS thread";
    }
  }
  if (atRest && !lastHandedOff_.empty()) return "a thread is still followed at rest";
  if (!entering_.empty()) return "followers left between transitions";
  return {};
}

void Lanes::setStage(Call& call, Stage stage, Effects& fx) {
  Call::State& s = call.state_;
  const bool mightAct = mayAct(s);
  s.stage = stage;
  if (s.callerWaits && !mightAct && mayAct(s)) fx.wakes.push_back(call.shared_from_this());
  if (observer_ != nullptr) observer_->staged(call, view(call));
}

void Lanes::enterLine(const std::shared_ptr<Call>& call, Effects& fx) {
  Lane& lane = laneOf(*call);
  if (lane.holder == nullptr) {
    // A free lane has an empty line: advance() gives every turn at once.
    if (takeTurn(call, fx)) lane.holder = call;
    return;
  }
  setStage(*call, Stage::InLine, fx);
  if (call->state_.madeOnJsThread) {
    lane.line.insert(lane.line.begin() + static_cast<std::ptrdiff_t>(lane.jsThreadCallsInLine), call);
    ++lane.jsThreadCallsInLine;
  } else {
    lane.line.push_back(call);
  }
}

bool Lanes::takeTurn(const std::shared_ptr<Call>& call, Effects& fx) {
  Call::State& s = call->state_;
  const Env* env = envOf(call->env());
  if (call->env() == 0) {
    end(*call, Stage::Dropped, Drop::EmptyRecord, fx);  // never handed off: its caller says so
    return false;
  }
  if (env == nullptr || env->closed) {
    // A handed-off call was counted in its env's teardown line already.
    end(*call, s.callerWaits ? Stage::Dropped : Stage::Released, s.callerWaits ? Drop::NoJsThread : Drop::None, fx);
    return false;
  }
  // Inline only with nothing posted before it to any env of its JS thread:
  // a call of the same thread handed off earlier may wait there, through
  // this env's record or another module's (posted, the JS thread takes
  // them in order while it waits).
  if (s.callerWaits && s.madeOnItsJsThread && !postedToThread(call->thread())) {
    s.runsInline = true;
    setStage(*call, Stage::Attempting, fx);
    return true;
  }
  post(call, fx);
  return s.callerWaits;  // a handed-off call lets the lane go on at once
}

void Lanes::post(const std::shared_ptr<Call>& call, Effects& fx) {
  envOf(call->env())->posted.push_back(call);
  setStage(*call, Stage::Posted, fx);
  if (call->state_.callerWaits) {
    // Its caller posts the job: woken for its turn either way, it marks the
    // turn before the JS thread can take the call.
    call->state_.callerPosts = true;
    fx.wakes.push_back(call);
  } else {
    fx.posts.push_back(call->env());
  }
}

void Lanes::advance(Lane& lane, Effects& fx) {
  lane.holder = nullptr;
  while (!lane.line.empty()) {
    std::shared_ptr<Call> next = std::move(lane.line.front());
    lane.line.pop_front();
    if (lane.jsThreadCallsInLine > 0) --lane.jsThreadCallsInLine;  // the JS-thread calls stand first
    if (takeTurn(next, fx)) {
      lane.holder = std::move(next);
      return;
    }
  }
}

void Lanes::withdraw(Call& call) {
  Call::State& s = call.state_;
  switch (s.stage) {
    case Stage::Following: {
      // Its follower follows its previous call instead.
      const std::shared_ptr<Call> previous = std::move(s.previous);
      const std::shared_ptr<Call> follower = std::move(s.follower);
      if (previous->state_.follower.get() == &call) previous->state_.follower = follower;
      if (follower != nullptr) follower->state_.previous = previous;
      auto last = lastHandedOff_.find(call.thread());
      if (last != lastHandedOff_.end() && last->second.get() == &call) last->second = previous;
      break;
    }
    case Stage::InLine: {
      Lane& lane = laneOf(call);
      auto it = std::find_if(lane.line.begin(), lane.line.end(),
                             [&](const std::shared_ptr<Call>& waiting) { return waiting.get() == &call; });
      if (it == lane.line.end()) break;
      if (it - lane.line.begin() < static_cast<std::ptrdiff_t>(lane.jsThreadCallsInLine)) --lane.jsThreadCallsInLine;
      lane.line.erase(it);
      break;
    }
    case Stage::Posted: {
      Env* env = envOf(call.env());
      if (env == nullptr) break;
      auto it = std::find_if(env->posted.begin(), env->posted.end(),
                             [&](const std::shared_ptr<Call>& posted) { return posted.get() == &call; });
      if (it != env->posted.end()) env->posted.erase(it);
      break;
    }
    default:
      break;
  }
}

void Lanes::end(Call& call, Stage stage, Drop drop, Effects& fx) {
  Call::State& s = call.state_;
  // Keeps the call alive through the lane's advance, which may drop the
  // lanes' last reference to it.
  const std::shared_ptr<Call> self = call.shared_from_this();
  s.drop = drop;
  s.runsInline = false;
  s.callerPosts = false;
  if (s.countedHandOff && stage != Stage::Queued) {
    // Gives its place under the cap back now; a queued one does when
    // delivered (deliveredHandedOff).
    s.countedHandOff = false;
    deliveredHandedOff(call.env(), call.textBytes());
  }
  setStage(call, stage, fx);
  releaseFollower(call);
  Lane& lane = laneOf(call);
  if (lane.holder.get() == &call) advance(lane, fx);
}

void Lanes::releaseFollower(Call& call) {
  Call::State& s = call.state_;
  auto last = lastHandedOff_.find(call.thread());
  if (last != lastHandedOff_.end() && last->second.get() == &call) lastHandedOff_.erase(last);
  if (s.follower == nullptr) return;
  std::shared_ptr<Call> follower = std::move(s.follower);
  follower->state_.previous = nullptr;
  entering_.push_back(std::move(follower));
}

void Lanes::settle(Effects& fx) {
  while (!entering_.empty()) {
    std::shared_ptr<Call> call = std::move(entering_.front());
    entering_.pop_front();
    enterLine(call, fx);
  }
#if ZANTO_THREAD_CHECKS
  mutex.assertHeld();
  const std::string broken = brokenInvariant();
  if (!broken.empty()) {
    std::fprintf(stderr, "zanto: the lanes broke an invariant: %s\n", broken.c_str());
    std::fflush(stderr);
    std::abort();
  }
#endif
}

void Lanes::forgetEnvIfDone(EnvId id) {
  auto it = envs_.find(id);
  if (it == envs_.end()) return;
  const Env& env = it->second;
  if (env.closed && env.handedOff == 0 && env.posted.empty()) envs_.erase(it);
}

Lane& Lanes::laneOf(const Call& call) { return lanes_[call.laneKey()]; }

Lanes::Env* Lanes::envOf(EnvId id) {
  auto it = envs_.find(id);
  return it == envs_.end() ? nullptr : &it->second;
}

const Lanes::Env* Lanes::envOf(EnvId id) const {
  auto it = envs_.find(id);
  return it == envs_.end() ? nullptr : &it->second;
}

bool Lanes::postedToThread(int thread) const {
  return std::any_of(envs_.begin(), envs_.end(), [thread](const auto& entry) {
    return !entry.second.closed && entry.second.jsThread == thread && !entry.second.posted.empty();
  });
}

bool Lanes::isJsThread(int thread) const {
  return std::any_of(envs_.begin(), envs_.end(),
                     [thread](const auto& entry) { return !entry.second.closed && entry.second.jsThread == thread; });
}

}  // namespace zanto::lane
