// The lanes' state machine under a scheduler of the test's own: engine
// threads, JS threads (that may stall: the scheduler simply runs something
// else), deadlines and env teardowns are actors whose steps the scheduler
// interleaves. Small scenarios are explored over every interleaving (a
// depth-first search that replays each schedule from the start and prunes
// a state seen before); larger ones under seeded random schedules. After
// every step the invariants below are checked; a failure prints the
// scenario and the schedule that led to it.
//
//   - each call ends exactly once (queued to JavaScript, or dropped,
//     given up or released, with the reason its line says);
//   - a caller whose time ran out is free at once, unless an attempt for
//     it is running (then it is free once that ends, and its pause and
//     hold); no state leaves a thread waiting that only another waiting
//     thread could free (a deadlock is a state with nothing to run);
//   - per lane and env, calls are queued to JavaScript in the order they
//     entered the lane; one thread's calls are posted in the order made;
//   - at most one holder per lane;
//   - cap counters, followed threads and envs return to zero, and every
//     call is freed;
//   - nothing is attempted in a closed env, and its teardown says its
//     released calls once, counting each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "zanto/bridge/call_lane.h"

namespace {

using zanto::MutexLock;
using zanto::lane::Attempt;
using zanto::lane::Call;
using zanto::lane::CallView;
using zanto::lane::Drop;
using zanto::lane::Effects;
using zanto::lane::EnvId;
using zanto::lane::Lane;
using zanto::lane::Lanes;
using zanto::lane::Stage;

// ---- Scenarios ----------------------------------------------------------

struct PlannedCall {
  int lane = 0;
  EnvId env = 1;     // 0: nothing registered
  int failures = 0;  // attempts that fail before one succeeds; 3 or more: never a function
  size_t textBytes = 0;
};

struct PlannedThread {
  std::vector<PlannedCall> calls;
  EnvId jsThreadOf = 0;  // this thread is that env's JS thread (its calls go first, inline)
};

struct Scenario {
  std::string name;
  std::vector<PlannedThread> threads;
  std::vector<EnvId> envs{1};
  int lanes = 1;
  size_t cap = zanto::lane::kMaxHandedOffCalls;
  std::set<EnvId> envsThatClose;
  // Engine threads whose deadline may pass (all when empty).
  bool deadlines = true;
};

std::string describe(const Scenario& s) {
  std::ostringstream out;
  out << s.name << ": lanes=" << s.lanes << " cap=" << s.cap << " envs=" << s.envs.size() << " closing={";
  for (EnvId e : s.envsThatClose) out << e << ' ';
  out << "}";
  for (size_t t = 0; t < s.threads.size(); ++t) {
    out << "\n  thread " << t << (s.threads[t].jsThreadOf ? " (JS thread of env " + std::to_string(s.threads[t].jsThreadOf) + ")" : "") << ":";
    for (const PlannedCall& c : s.threads[t].calls) {
      out << " [lane " << c.lane << " env " << c.env << " failures " << c.failures << "]";
    }
  }
  return out.str();
}

// ---- The model ----------------------------------------------------------

class Model;

struct ModelCall : Call {
  ModelCall(Model& model, Lane& lane, const PlannedCall& plan, int thread, bool jsFirst, bool inlineAttempts, int id,
            int order)
      : Call(lane, plan.env, thread, jsFirst, inlineAttempts, plan.textBytes), model(model), plan(plan), id(id), order(order) {}
  void changed(const CallView& now) override;
  Model& model;
  PlannedCall plan;
  int id;
  int order;  // its place in its thread's program
  int failuresLeft = 0;
};

struct Failure {
  std::string what;
};

class Model {
 public:
  explicit Model(const Scenario& scenario) : s_(scenario), lanes_(scenario.cap, 1 << 20), laneObjects_(scenario.lanes) {
    MutexLock lock(lanes_.mutex);
    for (EnvId e : s_.envs) lanes_.envOpened(e);
    threads_.resize(s_.threads.size());
    for (EnvId e : s_.envs) envs_[e];
  }
  ~Model() {
    MutexLock lock(lanes_.mutex);
    // Breaks what the lanes still hold after a failure, so that nothing leaks.
    for (auto& t : threads_) t.call.reset();
  }

  // The steps that may run now, each a label and a body.
  struct Step {
    std::string label;
    int actor;
    int kind;
  };

  std::vector<Step> enabled() {
    MutexLock lock(lanes_.mutex);
    std::vector<Step> steps;
    for (size_t t = 0; t < threads_.size(); ++t) {
      Thread& th = threads_[t];
      const PlannedThread& plan = s_.threads[t];
      if (th.call == nullptr) {
        if (th.pc < plan.calls.size() && !jsThreadBusy(plan.jsThreadOf)) steps.push_back({"call", int(t), kCall});
        continue;
      }
      const CallView v = lanes_.view(*th.call);
      if (v.callerMayAct()) {
        steps.push_back({"act", int(t), kAct});
      } else if (!th.timedOut || v.stage != Stage::Attempting) {
        if (s_.deadlines) steps.push_back({"deadline", int(t), kDeadline});
      }
    }
    for (auto& [id, env] : envs_) {
      if (env.closed) continue;
      const int actor = 1000 + int(id);
      if (jsThreadBlocked(id)) continue;
      if (env.current != nullptr) {
        steps.push_back({"attempt", actor, kAttempt});
        continue;
      }
      if (env.tokens > 0) steps.push_back({"take", actor, kTake});
      if (!env.toDeliver.empty() && !jsThreadWaiting(id)) steps.push_back({"deliver", actor, kDeliver});
      if (s_.envsThatClose.count(id) && !jsThreadWaiting(id)) {
        steps.push_back({"close", actor, kClose});
        // A dying env's last turn: a queued call freed uncalled before the teardown.
        if (!env.toDeliver.empty()) steps.push_back({"release", actor, kRelease});
      }
    }
    return steps;
  }

  void run(const Step& step) {
    Effects fx;
    {
      MutexLock lock(lanes_.mutex);
      if (step.actor < 1000) {
        runThread(threads_[step.actor], step.actor, step.kind, fx);
      } else {
        runJsThread(EnvId(step.actor - 1000), step.kind, fx);
      }
      apply(fx);
      check();
    }
  }

  // Once nothing can run: everything must be over and returned to zero.
  void checkEnd() {
    MutexLock lock(lanes_.mutex);
    for (size_t t = 0; t < threads_.size(); ++t) {
      if (threads_[t].call != nullptr || threads_[t].pc < s_.threads[t].calls.size()) {
        const CallView v = threads_[t].call ? lanes_.view(*threads_[t].call) : CallView{};
        fail("deadlock: thread " + std::to_string(t) + " can go no further (stage " + std::to_string(int(v.stage)) + ")");
      }
    }
    for (auto& [id, env] : envs_) {
      if (!env.closed && (!env.toDeliver.empty() || env.current != nullptr)) fail("env " + std::to_string(id) + " left work");
      if (lanes_.handedOffPending(id) != 0) fail("cap counter of env " + std::to_string(id) + " not back to 0");
      if (env.closed && env.saidReleased != env.releasedSeen) {
        fail("teardown of env " + std::to_string(id) + " said " + std::to_string(env.saidReleased) + " released, " +
             std::to_string(env.releasedSeen) + " were");
      }
    }
    for (auto& [call, ends] : ends_) {
      (void)call;
      if (ends != 1) fail("a call ended " + std::to_string(ends) + " times");
    }
    if (ends_.size() != calls_.size()) fail("a call never ended");
    if (lanes_.threadsFollowed() != 0) fail("a thread is still followed");
    for (const Lane& lane : laneObjects_) {
      if (lanes_.holderOf(lane) != nullptr) fail("a lane still has a holder");
    }
    size_t openEnvs = 0;
    for (auto& [id, env] : envs_) openEnvs += env.closed ? 0 : 1;
    if (lanes_.envsTracked() != openEnvs) fail("a closed env is still tracked");
  }

  // Every call made, to see after the model is gone that each was freed
  // (no cycle of references left behind).
  const std::vector<std::weak_ptr<ModelCall>>& callsMade() const { return calls_; }

  // A summary of every state that can change what happens next.
  std::string signature() {
    MutexLock lock(lanes_.mutex);
    std::ostringstream out;
    for (auto& t : threads_) {
      out << 'T' << t.pc << ',' << t.timedOut << ',';
      if (t.call) put(out, *t.call);
    }
    for (auto& [id, env] : envs_) {
      out << 'E' << env.tokens << ',' << env.closed << ',' << env.saidReleased << ',' << env.releasedSeen << ',';
      if (env.current) put(out, *env.current);
      for (auto& c : env.toDeliver) out << c->id << '.';
    }
    for (auto& w : calls_) {
      if (auto c = w.lock()) put(out, *c);
    }
    for (auto& [key, last] : lastQueued_) out << 'Q' << key.first << key.second << '=' << last;
    for (auto& [t, last] : lastPosted_) out << 'P' << t << '=' << last;
    return out.str();
  }

  const std::vector<std::string>& failures() const { return failures_; }

 private:
  enum Kind { kCall, kAct, kDeadline, kTake, kAttempt, kDeliver, kClose, kRelease };

  struct Thread {
    size_t pc = 0;
    std::shared_ptr<ModelCall> call;
    bool timedOut = false;
  };
  struct Env {
    int tokens = 0;
    std::shared_ptr<ModelCall> current;  // its attempt runs
    std::vector<std::shared_ptr<ModelCall>> toDeliver;
    bool closed = false;
    size_t saidReleased = 0;
    size_t releasedSeen = 0;
    bool said = false;
  };

  void put(std::ostringstream& out, const ModelCall& c) ZANTO_REQUIRES(lanes_.mutex) {
    const CallView v = lanes_.view(c);
    // Its entry number stands for its place in its lane's line and its
    // env's queue, which follow the order of entry.
    out << c.id << ':' << int(v.stage) << v.callerWaits << v.callerPosts << v.attempt << c.failuresLeft << '@'
        << (entry_.count(c.id) ? entry_.at(c.id) : -1) << ';';
  }

  // Whether env's JS thread is one of the engine threads, now inside a call.
  int jsThreadIndex(EnvId env) const {
    for (size_t t = 0; t < s_.threads.size(); ++t) {
      if (env != 0 && s_.threads[t].jsThreadOf == env) return int(t);
    }
    return -1;
  }
  // The JS thread is inside a thread-safe call of its own: it runs its jobs
  // while it waits, but no delivery and no teardown.
  bool jsThreadWaiting(EnvId env) const {
    const int t = jsThreadIndex(env);
    return t >= 0 && threads_[t].call != nullptr;
  }
  // It pauses, holds or attempts inline: it runs nothing else.
  bool jsThreadBlocked(EnvId env) ZANTO_REQUIRES(lanes_.mutex) {
    const int t = jsThreadIndex(env);
    if (t < 0 || threads_[t].call == nullptr) return false;
    const CallView v = lanes_.view(*threads_[t].call);
    return v.callerMayAct();
  }
  bool jsThreadBusy(EnvId env) const { return env != 0 && envs_.count(env) && envs_.at(env).current != nullptr; }

  void runThread(Thread& th, int t, int kind, Effects& fx) ZANTO_REQUIRES(lanes_.mutex) {
    const PlannedThread& plan = s_.threads[t];
    switch (kind) {
      case kCall: {
        const PlannedCall& pc = plan.calls[th.pc];
        const bool onItsJsThread = plan.jsThreadOf != 0 && plan.jsThreadOf == pc.env;
        auto call = std::make_shared<ModelCall>(*this, laneObjects_[pc.lane], pc, t, plan.jsThreadOf != 0, onItsJsThread,
                                                nextId_++, int(th.pc));
        call->failuresLeft = pc.failures;
        calls_.push_back(call);
        th.call = call;
        th.timedOut = false;
        lanes_.arrive(call, fx);
        break;
      }
      case kAct: {
        ModelCall& call = *th.call;
        const CallView v = lanes_.view(call);
        if (v.callerPosts) {
          const EnvId e = lanes_.postByCaller(call);
          if (!envs_[e].closed) ++envs_[e].tokens;
        } else if (v.final()) {
          finishCall(th);
        } else if (v.stage == Stage::Pausing) {
          lanes_.pauseOver(call, fx);
        } else if (v.stage == Stage::Holding) {
          lanes_.holdOver(call, fx);
          finishCall(th);
        } else if (v.stage == Stage::Attempting) {
          attempt(call, fx);
        }
        break;
      }
      case kDeadline: {
        ModelCall& call = *th.call;
        th.timedOut = true;
        if (lanes_.callerTimedOut(call, fx)) {
          const CallView v = lanes_.view(call);
          if (v.callerWaits && !v.final()) fail("a caller whose time ran out must be free");
          if (!v.callerWaits && !v.final()) handedOff_.insert(call.id);
          finishCall(th);
        } else if (lanes_.view(call).stage != Stage::Attempting) {
          fail("a caller was kept waiting past its time outside an attempt");
        }
        break;
      }
    }
  }

  void finishCall(Thread& th) ZANTO_REQUIRES(lanes_.mutex) {
    th.call.reset();
    ++th.pc;
  }

  void attempt(ModelCall& call, Effects& fx) ZANTO_REQUIRES(lanes_.mutex) {
    Env& env = envs_[call.env()];
    if (env.closed) fail("an attempt ran in a closed env");
    Attempt result = Attempt::Queued;
    if (call.failuresLeft > 0) {
      --call.failuresLeft;
      result = Attempt::RetryAfterNotAFunction;
    }
    if (result == Attempt::Queued) {
      env.toDeliver.push_back(std::static_pointer_cast<ModelCall>(call.shared_from_this()));
      noteQueued(call);
    }
    const bool again = lanes_.attemptDone(call, result, fx);
    if (!again && env.current.get() == &call) env.current.reset();
  }

  void runJsThread(EnvId id, int kind, Effects& fx) ZANTO_REQUIRES(lanes_.mutex) {
    Env& env = envs_[id];
    switch (kind) {
      case kTake: {
        --env.tokens;
        std::shared_ptr<Call> next = lanes_.takeNext(id);
        if (next != nullptr) env.current = std::static_pointer_cast<ModelCall>(next);
        break;
      }
      case kAttempt:
        attempt(*env.current, fx);
        break;
      case kDeliver: {
        std::shared_ptr<ModelCall> call = env.toDeliver.front();
        env.toDeliver.erase(env.toDeliver.begin());
        if (handedOff_.count(call->id)) lanes_.deliveredHandedOff(id, call->textBytes());
        break;
      }
      case kRelease: {
        std::shared_ptr<ModelCall> call = env.toDeliver.front();
        env.toDeliver.erase(env.toDeliver.begin());
        if (handedOff_.count(call->id)) {
          ++env.releasedSeen;
          lanes_.releasedUncalled(id, call->textBytes());
        }
        break;
      }
      case kClose: {
        env.closed = true;
        lanes_.envClosed(id, fx);
        // Node-API frees what was queued to JavaScript, uncalled.
        for (auto& call : env.toDeliver) {
          if (handedOff_.count(call->id)) {
            ++env.releasedSeen;
            lanes_.deliveredHandedOff(id, call->textBytes());
          }
        }
        env.toDeliver.clear();
        env.tokens = 0;
        break;
      }
    }
  }

  void apply(const Effects& fx) ZANTO_REQUIRES(lanes_.mutex) {
    for (EnvId id : fx.posts) {
      if (!envs_[id].closed) ++envs_[id].tokens;
    }
    if (fx.releasedAtTeardown > 0) {
      // The env closing is the only step that says it.
      for (auto& [id, env] : envs_) {
        if (env.closed && !env.said) {
          env.said = true;
          env.saidReleased = fx.releasedAtTeardown;
        }
      }
    }
  }

 public:
  // Records what every stage change means for the invariants: called by
  // the lanes, in the middle of a transition.
  void onChange(ModelCall& call, const CallView& v) {
    if (v.stage != Stage::Following && !entry_.count(call.id)) entry_[call.id] = nextEntry_++;
    if (v.stage == Stage::Posted && !posted_.count(call.id)) {
      posted_.insert(call.id);
      int& last = lastPosted_[call.thread()];
      if (call.order < last) fail("a thread's calls were posted out of the order it made them");
      last = call.order;
    }
    if (v.final()) {
      int& ends = ends_[&call];
      if (ends == 0) {
        ends = 1;
        finalStage_[call.id] = v.stage;
        if (v.stage == Stage::Released) ++envs_[call.env()].releasedSeen;
        if (v.stage == Stage::Dropped && v.drop == Drop::None) fail("a dropped call without its reason");
      } else if (finalStage_[call.id] != v.stage) {
        fail("a call ended twice");
      }
    }
  }

 private:
  void noteQueued(ModelCall& call) ZANTO_REQUIRES(lanes_.mutex) {
    if (call.madeOnJsThread()) return;  // a JS thread's own calls go ahead by rule
    int& last = lastQueued_[{call.plan.lane, call.env()}];
    const int entry = entry_.count(call.id) ? entry_[call.id] : -1;
    if (entry < last) fail("calls of one lane were queued out of their order of arrival");
    last = entry;
  }

  void check() ZANTO_REQUIRES(lanes_.mutex) {
    for (size_t l = 0; l < laneObjects_.size(); ++l) {
      int holders = 0;
      for (auto& w : calls_) {
        auto c = w.lock();
        if (!c || c->plan.lane != int(l)) continue;
        const CallView v = lanes_.view(*c);
        const bool holds = v.callerWaits && (v.stage == Stage::Posted || v.stage == Stage::Attempting ||
                                             v.stage == Stage::Pausing || v.stage == Stage::Holding);
        if (holds) {
          ++holders;
          if (lanes_.holderOf(laneObjects_[l]) != c.get()) fail("a call acts as the holder of a lane it does not hold");
        }
      }
      if (holders > 1) fail("two holders in one lane");
    }
    for (auto& [id, env] : envs_) {
      if (lanes_.handedOffPending(id) > s_.cap) fail("the cap was passed");
      (void)env;
    }
  }

  void fail(const std::string& what) ZANTO_NO_THREAD_SAFETY_ANALYSIS {
    // Called with the lanes' mutex held: the calls as they stand.
    std::ostringstream out;
    out << what << "\n  calls:";
    for (auto& w : calls_) {
      if (auto c = w.lock()) {
        const CallView v = lanes_.view(*c);
        out << " #" << c->id << "(t" << c->thread() << " lane " << c->plan.lane << " env " << c->env() << " stage "
            << int(v.stage) << (v.callerWaits ? " waits" : " handed-off") << ")";
      }
    }
    failures_.push_back(out.str());
  }

  const Scenario& s_;
  Lanes lanes_;
  std::vector<Lane> laneObjects_;
  std::vector<Thread> threads_;
  std::map<EnvId, Env> envs_;
  std::vector<std::weak_ptr<ModelCall>> calls_;
  std::map<const Call*, int> ends_;
  std::map<int, Stage> finalStage_;
  std::map<int, int> entry_;
  std::set<int> posted_;
  std::set<int> handedOff_;
  std::map<std::pair<int, EnvId>, int> lastQueued_;
  std::map<int, int> lastPosted_;
  int nextId_ = 0;
  int nextEntry_ = 0;
  std::vector<std::string> failures_;
};

void ModelCall::changed(const CallView& now) { model.onChange(*this, now); }

// ---- The schedulers -------------------------------------------------------

struct Exploration {
  size_t schedules = 0;
  size_t states = 0;
  std::string failure;  // empty when none
};

std::string trail(const std::vector<std::string>& steps) {
  std::ostringstream out;
  for (size_t i = 0; i < steps.size(); ++i) out << (i ? " " : "") << steps[i];
  return out.str();
}

// Runs one schedule: `choices` picks among the enabled steps (missing
// entries pick 0); returns the number of choices at each step. Stops early
// at a state seen before (`seen`, when given).
std::string runSchedule(const Scenario& s, std::vector<size_t>& choices, std::vector<size_t>& widths,
                        std::unordered_set<std::string>* seen, size_t& newStates, std::mt19937_64* random) {
  widths.clear();
  std::vector<std::string> steps;
  std::string failure;
  std::vector<std::weak_ptr<ModelCall>> calls;
  bool finished = false;
  {
    Model model(s);
    for (size_t depth = 0;; ++depth) {
      std::vector<Model::Step> enabled = model.enabled();
      if (enabled.empty()) {
        model.checkEnd();
        finished = true;
        break;
      }
      size_t pick = 0;
      if (random != nullptr) {
        pick = (*random)() % enabled.size();
        if (choices.size() <= depth) choices.push_back(pick);
      } else if (depth < choices.size()) {
        pick = choices[depth];
      } else {
        choices.push_back(0);
      }
      widths.push_back(enabled.size());
      const Model::Step& step = enabled[pick];
      steps.push_back(step.label + "@" + (step.actor >= 1000 ? "js" + std::to_string(step.actor - 1000) : "t" + std::to_string(step.actor)));
      model.run(step);
      if (!model.failures().empty()) break;
      if (seen != nullptr && depth + 1 >= choices.size()) {
        if (!seen->insert(model.signature()).second) break;  // explored from here before
        ++newStates;
      }
    }
    if (!model.failures().empty()) failure = model.failures().front();
    calls = model.callsMade();
  }
  const bool leaked = std::any_of(calls.begin(), calls.end(), [](const auto& c) { return !c.expired(); });
  if (failure.empty() && finished && leaked) failure = "a call was never freed";
  if (!failure.empty()) return failure + "\n  schedule: " + trail(steps);
  return {};
}

Exploration exploreAll(const Scenario& s, size_t maxSchedules) {
  Exploration result;
  std::unordered_set<std::string> seen;
  std::vector<size_t> choices;
  std::vector<size_t> widths;
  while (result.schedules < maxSchedules) {
    ++result.schedules;
    std::string failure = runSchedule(s, choices, widths, &seen, result.states, nullptr);
    if (!failure.empty()) {
      result.failure = failure;
      return result;
    }
    // The next schedule: the last choice that has an untried sibling.
    choices.resize(widths.size());
    while (!choices.empty() && choices.back() + 1 >= widths[choices.size() - 1]) {
      choices.pop_back();
      widths.pop_back();
    }
    if (choices.empty()) return result;
    ++choices.back();
  }
  result.failure = "explored " + std::to_string(maxSchedules) + " schedules without finishing: make the scenario smaller";
  return result;
}

std::string exploreRandomly(const Scenario& s, uint64_t seed, size_t schedules) {
  std::mt19937_64 random(seed);
  for (size_t i = 0; i < schedules; ++i) {
    std::vector<size_t> choices;
    std::vector<size_t> widths;
    size_t states = 0;
    std::string failure = runSchedule(s, choices, widths, nullptr, states, &random);
    if (!failure.empty()) return "seed " + std::to_string(seed) + ", schedule " + std::to_string(i) + ": " + failure;
  }
  return {};
}

// ---- Scenarios explored --------------------------------------------------

PlannedCall callOn(int lane, EnvId env = 1, int failures = 0, size_t textBytes = 1) {
  return PlannedCall{lane, env, failures, textBytes};
}

std::vector<Scenario> smallScenarios() {
  std::vector<Scenario> all;
  {
    Scenario s;
    s.name = "2 engine threads x 2 calls x 2 lanes";
    s.lanes = 2;
    s.threads = {{{callOn(0), callOn(1)}}, {{callOn(1), callOn(0)}}};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "2 engine threads on one lane, a cap of 1";
    s.cap = 1;
    s.threads = {{{callOn(0), callOn(0)}}, {{callOn(0)}}};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "3 engine threads on one lane, two of them waiting in line";
    s.threads = {{{callOn(0)}}, {{callOn(0)}}, {{callOn(0)}}};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "an env closing under handed-off calls";
    s.lanes = 2;
    s.envsThatClose = {1};
    s.threads = {{{callOn(0), callOn(1)}}, {{callOn(0)}}};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "retries, a missing callback and a callback never a function";
    s.threads = {{{callOn(0, 1, 1), callOn(0, 0)}}, {{callOn(0, 1, 3)}}};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "two envs on one lane, one closing";
    s.envs = {1, 2};
    s.envsThatClose = {2};
    s.threads = {{{callOn(0, 1), callOn(0, 2)}}, {{callOn(0, 2)}}};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "a JS thread's own call beside an engine thread's";
    s.threads = {{{callOn(0), callOn(0)}}, {{callOn(0, 1)}, /*jsThreadOf=*/1}};
    all.push_back(s);
  }
  return all;
}

TEST(LaneModel, EveryInterleavingOfSmallScenarios) {
  for (const Scenario& s : smallScenarios()) {
    const Exploration result = exploreAll(s, 3'000'000);
    EXPECT_TRUE(result.failure.empty()) << describe(s) << "\n" << result.failure;
    std::printf("%s: %zu schedules, %zu states\n", s.name.c_str(), result.schedules, result.states);
  }
}

TEST(LaneModel, SeededRandomSchedulesOfLargerScenarios) {
  Scenario s;
  s.name = "4 engine threads x 4 calls x 3 lanes, 2 envs, one closing, a cap of 3";
  s.lanes = 3;
  s.envs = {1, 2};
  s.envsThatClose = {2};
  s.cap = 3;
  for (int t = 0; t < 4; ++t) {
    PlannedThread thread;
    for (int c = 0; c < 4; ++c) thread.calls.push_back(callOn((t + c) % 3, EnvId(1 + (t + c) % 2), (t * c) % 3 == 2 ? 1 : 0));
    s.threads.push_back(thread);
  }
  s.threads.push_back(PlannedThread{{callOn(0, 1), callOn(2, 1)}, 1});
  // LANE_MODEL_SEED=<seed> replays the seed a failure printed.
  const char* given = std::getenv("LANE_MODEL_SEED");
  const uint64_t firstSeed = given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  for (uint64_t seed = firstSeed; seed < firstSeed + 20; ++seed) {
    const std::string failure = exploreRandomly(s, seed, 500);
    ASSERT_TRUE(failure.empty()) << describe(s) << "\n" << failure;
  }
}

// ---- A JS thread's own order, step by step -------------------------------

constexpr int kEngineThread = 1;
constexpr int kJsThread = 2;  // env 1's JS thread

std::shared_ptr<Call> engineCall(Lane& lane) {
  return std::make_shared<Call>(lane, 1, kEngineThread, false, false, 0);
}
std::shared_ptr<Call> jsThreadCall(Lane& lane) {
  return std::make_shared<Call>(lane, 1, kJsThread, true, true, 0);
}

// Lanes with env 1 open and two signatures; at the end whatever stands is
// run out, so that every call is freed. Each test holds the lanes' lock.
class LaneModelJsThreadOrder : public ::testing::Test {
 protected:
  LaneModelJsThreadOrder() {
    MutexLock lock(lanes.mutex);
    lanes.envOpened(1);
  }
  ~LaneModelJsThreadOrder() override {
    MutexLock lock(lanes.mutex);
    while (auto next = lanes.takeNext(1)) lanes.attemptDone(*next, Attempt::Queued, fx);
    if (j1 != nullptr && lanes.view(*j1).stage == Stage::Attempting) lanes.attemptDone(*j1, Attempt::Queued, fx);
    if (j1 != nullptr && lanes.view(*j1).stage == Stage::Holding) lanes.holdOver(*j1, fx);
    lanes.deliveredHandedOff(1, 0);
  }

  // An engine thread's call holds s1, in its hold; the JS thread's call j0
  // waited behind it and is handed off in line.
  void jsCallHandedOffBehindAHold() ZANTO_REQUIRES(lanes.mutex) {
    holder = engineCall(s1);
    lanes.arrive(holder, fx);
    ASSERT_EQ(lanes.view(*holder).stage, Stage::Posted);
    j0 = jsThreadCall(s1);
    lanes.arrive(j0, fx);
    ASSERT_EQ(lanes.view(*j0).stage, Stage::InLine);
    // The holder's attempt runs on the JS thread (j0's caller pumps) and is queued: the hold.
    ASSERT_EQ(lanes.takeNext(1), holder);
    lanes.attemptDone(*holder, Attempt::Queued, fx);
    ASSERT_EQ(lanes.view(*holder).stage, Stage::Holding);
    // j0's time runs out during the hold: handed off, in line.
    ASSERT_TRUE(lanes.callerTimedOut(*j0, fx));
    ASSERT_FALSE(lanes.view(*j0).callerWaits);
  }

  Lanes lanes;
  Lane s1;
  Lane s2;
  Effects fx;
  std::shared_ptr<Call> holder;
  std::shared_ptr<Call> j0;
  std::shared_ptr<Call> j1;
};

// The JS thread's call j0 is handed off in line (its holder's hold outlasts
// j0's time); the JS thread's next call j1, on another signature, follows
// j0. When j0's turn comes it is posted to the JS thread (a job behind the
// JS thread's current work) and j1 is freed in the same transition; it must
// not then run its attempt inline and be queued to JavaScript before j0's
// job ever runs: one thread's calls reach JavaScript in the order it made
// them.
TEST_F(LaneModelJsThreadOrder, ALaterCallDoesNotOvertakeItsHandedOffOne) {
  MutexLock lock(lanes.mutex);
  jsCallHandedOffBehindAHold();
  j1 = jsThreadCall(s2);
  lanes.arrive(j1, fx);
  ASSERT_EQ(lanes.view(*j1).stage, Stage::Following);
  // The hold ends: j0 is posted, j1 freed.
  lanes.holdOver(*holder, fx);
  ASSERT_EQ(lanes.view(*j0).stage, Stage::Posted);
  EXPECT_NE(lanes.view(*j1).stage, Stage::Attempting)
      << "j1 attempts inline (and is queued to JavaScript) while j0, made before it on the same thread, "
         "still waits for its job";
}

// The same without following: j0 handed off and already posted (its job not
// yet run), the JS thread's next call on a free lane must not run inline.
TEST_F(LaneModelJsThreadOrder, ACallOnAFreeLaneDoesNotOvertakeItsPostedHandedOffOne) {
  MutexLock lock(lanes.mutex);
  jsCallHandedOffBehindAHold();
  lanes.holdOver(*holder, fx);
  ASSERT_EQ(lanes.view(*j0).stage, Stage::Posted);
  j1 = jsThreadCall(s2);
  lanes.arrive(j1, fx);
  EXPECT_NE(lanes.view(*j1).stage, Stage::Attempting)
      << "j1 attempts inline while j0, made before it on the same thread, still waits for its job";
}

}  // namespace
