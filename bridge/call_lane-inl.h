// Bodies of the lanes' transitions; included at the end of call_lane.h.
#pragma once

#include <algorithm>

#pragma GCC visibility push(default)

namespace zanto::lane {

inline Lanes::~Lanes() {
  MutexLock lock(mutex);
  for (auto& [thread, last] : lastHandedOff_) {
    for (std::shared_ptr<Call> call = last; call != nullptr;) {
      std::shared_ptr<Call> previous = std::move(call->state_.previous);
      call->state_.follower = nullptr;
      call = std::move(previous);
    }
  }
}

inline void Lanes::envOpened(EnvId env) { envs_.try_emplace(env); }

inline void Lanes::arrive(const std::shared_ptr<Call>& call, Effects& fx) {
  auto last = lastHandedOff_.find(call->thread());
  if (last != lastHandedOff_.end()) {
    // Its thread's previous call is handed off and not posted yet.
    call->state_.previous = last->second;
    last->second->state_.follower = call;
    setStage(*call, Stage::Following);
  } else {
    enterLine(call, fx);
  }
  settle(fx);
}

inline bool Lanes::callerTimedOut(Call& call, Effects& fx) {
  Call::State& s = call.state_;
  switch (s.stage) {
    case Stage::Attempting:
      return false;  // short: its end is waited for
    case Stage::Following:
    case Stage::InLine:
    case Stage::Posted:
      break;
    default:
      return true;  // nothing waits any more
  }
  Env* env = envOf(call.env());
  if (call.env() == 0 || env == nullptr || env->closed) {
    withdraw(call);
    end(call, Stage::Dropped, call.env() == 0 ? Drop::EmptyRecord : Drop::NoJsThread, fx);
  } else if (env->handedOff >= maxHandedOffCalls_ || call.textBytes() > maxHandedOffTextBytes_ - env->textBytes) {
    s.countToSay = ++env->drops;
    withdraw(call);
    end(call, Stage::Dropped, Drop::OverCap, fx);
  } else {
    s.countToSay = ++env->handedOff;
    env->textBytes += call.textBytes();
    s.countedHandOff = true;
    s.callerWaits = false;
    if (s.callerPosts) {
      s.callerPosts = false;
      fx.posts.push_back(call.env());
    }
    if (s.stage == Stage::Posted) {
      // Waiting in its env's queue already: it keeps that place, and the
      // lane goes on at once.
      Lane& lane = call.lane();
      if (lane.holder_.get() == &call) advance(lane, fx);
    } else {
      // Its thread's next call follows it until it is posted.
      lastHandedOff_[call.thread()] = call.shared_from_this();
    }
  }
  settle(fx);
  return true;
}

inline void Lanes::pauseOver(Call& call, Effects& fx) {
  if (call.state_.stage != Stage::Pausing) return;
  const Env* env = envOf(call.env());
  if (env == nullptr || env->closed) {
    end(call, Stage::Dropped, Drop::NoJsThread, fx);
  } else if (call.state_.runsInline && env->posted.empty()) {
    setStage(call, Stage::Attempting);
  } else {
    call.state_.runsInline = false;
    post(call.shared_from_this(), fx);
  }
  settle(fx);
}

inline EnvId Lanes::postByCaller(Call& call) {
  Call::State& s = call.state_;
  if (!s.callerPosts) return 0;
  s.callerPosts = false;
  return call.env();
}

inline void Lanes::holdOver(Call& call, Effects& fx) {
  if (call.state_.stage != Stage::Holding) return;
  end(call, Stage::Queued, Drop::None, fx);
  settle(fx);
}

inline std::shared_ptr<Call> Lanes::takeNext(EnvId id) {
  Env* env = envOf(id);
  if (env == nullptr || env->closed || env->posted.empty()) return nullptr;
  std::shared_ptr<Call> call = std::move(env->posted.front());
  env->posted.pop_front();
  setStage(*call, Stage::Attempting);
  return call;
}

inline bool Lanes::attemptDone(Call& call, Attempt result, Effects& fx) {
  Call::State& s = call.state_;
  if (s.stage != Stage::Attempting) return false;
  bool again = false;
  switch (result) {
    case Attempt::Queued:
      if (s.callerWaits) {
        setStage(call, Stage::Holding);
      } else {
        end(call, Stage::Queued, Drop::None, fx);
      }
      break;
    case Attempt::RetryAfterFailedLookup:
    case Attempt::RetryAfterNotAFunction:
      ++s.attempt;
      if (s.attempt >= kAttempts) {
        end(call, Stage::GaveUp, Drop::None, fx);
      } else if (s.callerWaits) {
        setStage(call, Stage::Pausing);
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

inline std::shared_ptr<Call> Lanes::postRefused(EnvId id, Effects& fx) {
  Env* env = envOf(id);
  if (env == nullptr || env->posted.empty()) return nullptr;
  std::shared_ptr<Call> call = std::move(env->posted.back());
  env->posted.pop_back();
  end(*call, Stage::Dropped, Drop::NoJsThread, fx);
  settle(fx);
  return call;
}

inline void Lanes::envClosed(EnvId id, Effects& fx) {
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
    if (call->state_.callerWaits) {
      end(*call, Stage::Dropped, Drop::NoJsThread, fx);  // its caller says so
    } else {
      end(*call, Stage::Released, Drop::None, fx);
    }
  }
  forgetEnvIfDone(id);
  settle(fx);
}

inline void Lanes::deliveredHandedOff(EnvId id, size_t textBytes) {
  Env* env = envOf(id);
  if (env == nullptr) return;
  --env->handedOff;
  env->textBytes -= textBytes;
  forgetEnvIfDone(id);
}

inline void Lanes::releasedUncalled(EnvId id, size_t textBytes) {
  Env* env = envOf(id);
  if (env == nullptr) return;
  if (!env->closed) ++env->releasedUncalled;
  deliveredHandedOff(id, textBytes);
}

inline bool Lanes::closed(EnvId id) const {
  const Env* env = envOf(id);
  return env == nullptr || env->closed;
}

inline size_t Lanes::handedOffPending(EnvId id) const {
  const Env* env = envOf(id);
  return env == nullptr ? 0 : env->handedOff;
}

inline void Lanes::setStage(Call& call, Stage stage) {
  call.state_.stage = stage;
  call.changed(view(call));
}

inline void Lanes::enterLine(const std::shared_ptr<Call>& call, Effects& fx) {
  Lane& lane = call->lane();
  if (lane.holder_ == nullptr) {
    // A free lane has an empty line: advance() gives every turn at once.
    if (takeTurn(call, fx)) lane.holder_ = call;
    return;
  }
  setStage(*call, Stage::InLine);
  if (call->madeOnJsThread()) {
    lane.line_.insert(lane.line_.begin() + static_cast<std::ptrdiff_t>(lane.jsThreadCallsInLine_), call);
    ++lane.jsThreadCallsInLine_;
  } else {
    lane.line_.push_back(call);
  }
}

inline bool Lanes::takeTurn(const std::shared_ptr<Call>& call, Effects& fx) {
  Call::State& s = call->state_;
  const Env* env = envOf(call->env());
  if (call->env() == 0) {
    end(*call, Stage::Dropped, Drop::EmptyRecord, fx);  // never handed off: its caller says so
    return false;
  }
  if (env == nullptr || env->closed) {
    // A handed-off call was counted in its env's teardown line already.
    if (s.callerWaits) {
      end(*call, Stage::Dropped, Drop::NoJsThread, fx);
    } else {
      end(*call, Stage::Released, Drop::None, fx);
    }
    return false;
  }
  // Inline only with nothing of its env posted before it: a call of the
  // same JS thread handed off earlier may wait there (posted, the JS thread
  // takes them in order while it waits).
  if (s.callerWaits && call->madeOnItsJsThread() && env->posted.empty()) {
    s.runsInline = true;
    setStage(*call, Stage::Attempting);
    return true;
  }
  post(call, fx);
  if (s.callerWaits) return true;
  releaseFollower(*call);  // queued for its JS thread: its thread's next call may go on
  return false;
}

inline void Lanes::post(const std::shared_ptr<Call>& call, Effects& fx) {
  envOf(call->env())->posted.push_back(call);
  if (call->state_.callerWaits) {
    call->state_.callerPosts = true;
  } else {
    fx.posts.push_back(call->env());
  }
  setStage(*call, Stage::Posted);
}

inline void Lanes::advance(Lane& lane, Effects& fx) {
  lane.holder_ = nullptr;
  while (!lane.line_.empty()) {
    std::shared_ptr<Call> next = std::move(lane.line_.front());
    lane.line_.pop_front();
    if (lane.jsThreadCallsInLine_ > 0) --lane.jsThreadCallsInLine_;  // the JS-thread calls stand first
    if (takeTurn(next, fx)) {
      lane.holder_ = std::move(next);
      return;
    }
  }
}

inline void Lanes::withdraw(Call& call) {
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
      Lane& lane = call.lane();
      auto it = std::find_if(lane.line_.begin(), lane.line_.end(),
                             [&](const std::shared_ptr<Call>& waiting) { return waiting.get() == &call; });
      if (it == lane.line_.end()) break;
      if (it - lane.line_.begin() < static_cast<std::ptrdiff_t>(lane.jsThreadCallsInLine_)) --lane.jsThreadCallsInLine_;
      lane.line_.erase(it);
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

inline void Lanes::end(Call& call, Stage stage, Drop drop, Effects& fx) {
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
  setStage(call, stage);
  releaseFollower(call);
  Lane& lane = call.lane();
  if (lane.holder_.get() == &call) advance(lane, fx);
}

inline void Lanes::releaseFollower(Call& call) {
  Call::State& s = call.state_;
  auto last = lastHandedOff_.find(call.thread());
  if (last != lastHandedOff_.end() && last->second.get() == &call) lastHandedOff_.erase(last);
  if (s.follower == nullptr) return;
  std::shared_ptr<Call> follower = std::move(s.follower);
  follower->state_.previous = nullptr;
  entering_.push_back(std::move(follower));
}

inline void Lanes::settle(Effects& fx) {
  while (!entering_.empty()) {
    std::shared_ptr<Call> call = std::move(entering_.front());
    entering_.pop_front();
    enterLine(call, fx);
  }
}

inline void Lanes::forgetEnvIfDone(EnvId id) {
  auto it = envs_.find(id);
  if (it == envs_.end()) return;
  const Env& env = it->second;
  if (env.closed && env.handedOff == 0 && env.posted.empty()) envs_.erase(it);
}

inline Lanes::Env* Lanes::envOf(EnvId id) {
  auto it = envs_.find(id);
  return it == envs_.end() ? nullptr : &it->second;
}

inline const Lanes::Env* Lanes::envOf(EnvId id) const {
  auto it = envs_.find(id);
  return it == envs_.end() ? nullptr : &it->second;
}

}  // namespace zanto::lane

#pragma GCC visibility pop
