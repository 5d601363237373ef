// The lanes' state machine and the driver that carries it out, under a
// scheduler of the test's own. Engine threads and JS threads (that may stall:
// the scheduler simply runs something else, and that may host several envs),
// deadlines and env teardowns are actors whose steps the scheduler
// interleaves; each caller's steps are CallDriver::step() and each job's
// JobDriver::step(), the code the bridge runs, with the model's Ports in
// place of Node-API, the clock and the condition variables. Small scenarios
// are explored over every interleaving (a depth-first search that replays
// each schedule from the start and prunes a state seen before); larger ones
// under seeded random schedules. After every step the lanes' own invariants
// (Lanes::brokenInvariant: among them, a handed-off call never holds its
// lane) and the model's below are checked; a failure prints the scenario
// and the schedule that led to it.
//
//   - each call ends exactly once (queued to JavaScript, or dropped,
//     given up or released, with the reason its line says);
//   - a caller whose time ran out is free at once, unless an attempt for
//     it is running (then it is free once that ends, and its pause and
//     hold); no caller sleeps through its turn (it may act, and nobody woke
//     it); no state leaves a thread waiting that only another waiting
//     thread could free (a deadlock is a state with nothing to run);
//   - per lane and env, calls are queued to JavaScript in the order they
//     entered the lane; one thread's calls are posted in the order made;
//   - at most one holder per lane;
//   - at rest, cap counters, followed threads and envs are back to zero,
//     and every call is freed;
//   - nothing is attempted in a closed env, and its teardown says its
//     released calls once, counting each of them;
//   - tracing observes only: every scenario explores the same schedules
//     with a recording trace hook and without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "zanto/bridge/call_driver.h"
#include "zanto/bridge/call_lane.h"

namespace {

using zanto::MutexLock;
using zanto::lane::Act;
using zanto::lane::Attempt;
using zanto::lane::Call;
using zanto::lane::CallDriver;
using zanto::lane::CallView;
using zanto::lane::Drop;
using zanto::lane::Effects;
using zanto::lane::EnvId;
using zanto::lane::JobDriver;
using zanto::lane::Lanes;
using zanto::lane::Next;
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
};

// A JS thread that makes no calls of its own.
constexpr int kIdleJsThread = -1;

struct Scenario {
  std::string name;
  std::vector<PlannedThread> threads;
  // Each env and its JS thread: a planned thread's index (that thread's
  // calls are then made on the env's JS thread), or kIdleJsThread.
  std::map<EnvId, int> envs{{1, kIdleJsThread}};
  int lanes = 1;
  std::set<EnvId> envsThatClose;
  // Whether callers' deadlines may pass.
  bool deadlines = true;
};

std::string describe(const Scenario& s) {
  std::ostringstream out;
  out << s.name << ": lanes=" << s.lanes << " deadlines=" << s.deadlines << " envs={";
  for (auto& [e, t] : s.envs) out << e << (t == kIdleJsThread ? std::string(" ") : ":t" + std::to_string(t) + " ");
  out << "} closing={";
  for (EnvId e : s.envsThatClose) out << e << ' ';
  out << "}";
  for (size_t t = 0; t < s.threads.size(); ++t) {
    out << "\n  thread " << t << ":";
    for (const PlannedCall& c : s.threads[t].calls) {
      out << " [lane " << c.lane << " env " << c.env << " failures " << c.failures << " bytes " << c.textBytes << "]";
    }
  }
  return out.str();
}

// ---- The model ----------------------------------------------------------

struct ModelCall : Call {
  ModelCall(const void* lane, const PlannedCall& plan, int thread, int id, int order)
      : Call(lane, plan.env, thread, plan.textBytes), plan(plan), id(id), order(order), failuresLeft(plan.failures) {}
  PlannedCall plan;
  int id;
  int order;  // its place in its thread's program
  int failuresLeft;
  bool woken = false;  // a wake arrived since its caller last stepped
};

class Model final : public zanto::lane::Ports, public zanto::lane::StageObserver {
 public:
  Model(const Scenario& scenario, std::vector<std::string>* traceLog)
      : s_(scenario), laneKeys_(scenario.lanes), traceLog_(traceLog) {
    threads_.resize(s_.threads.size());
    MutexLock lock(lanes_.mutex);
    lanes_.observe(this);
    for (auto& [e, jsThread] : s_.envs) {
      envs_[e].jsThread = jsThread;
      lanes_.envOpened(e, threadId(jsThread, e));
    }
  }
  ~Model() override {
    // Drivers and jobs first: they hold calls the lanes may still link.
    for (auto& t : threads_) t.driver.reset();
    for (auto& [id, env] : envs_) env.job.reset();
    MutexLock lock(lanes_.mutex);
    lanes_.observe(nullptr);
  }

  struct Step {
    std::string label;
    int actor;  // a thread's index, or 1000 + an env
    int kind;
  };

  std::vector<Step> enabled() {
    MutexLock lock(lanes_.mutex);
    std::vector<Step> steps;
    for (size_t t = 0; t < threads_.size(); ++t) {
      Thread& th = threads_[t];
      if (jsThreadBusy(int(t))) continue;  // running a job of an env it hosts
      if (th.driver == nullptr) {
        if (th.pc < s_.threads[t].calls.size()) steps.push_back({"call", int(t), kCall});
        continue;
      }
      const Next& next = th.driver->next();
      if (next.act != Act::Wait) {
        steps.push_back({"act", int(t), kAct});
        continue;
      }
      const bool mayAct = lanes_.callerMayAct(th.driver->call());
      if (mayAct && callOf(th).woken) steps.push_back({"wake", int(t), kWake});
      if (!mayAct && !next.untimed && s_.deadlines) steps.push_back({"deadline", int(t), kDeadline});
    }
    for (auto& [id, env] : envs_) {
      if (env.closed) continue;
      const int actor = 1000 + int(id);
      const Mode mode = jsThreadMode(id);
      if (mode == Mode::Blocked) continue;
      if (env.job != nullptr) {
        steps.push_back({"attempt", actor, kJobStep});
        continue;
      }
      if (jsThreadBusy(env.jsThread)) continue;  // another env's job runs on that thread
      if (env.tokens > 0) steps.push_back({"take", actor, kTake});
      if (mode != Mode::Free) continue;  // inside a call: only jobs
      if (!env.toDeliver.empty()) steps.push_back({"deliver", actor, kDeliver});
      if (s_.envsThatClose.count(id)) {
        steps.push_back({"close", actor, kClose});
        // A dying env's last turn: a queued call freed uncalled before the teardown.
        if (!env.toDeliver.empty()) steps.push_back({"release", actor, kRelease});
      }
    }
    return steps;
  }

  void run(const Step& step) {
    if (step.actor < 1000) {
      runThread(threads_[step.actor], step.actor, step.kind);
    } else {
      runEnv(EnvId(step.actor - 1000), step.kind);
    }
    check();
  }

  // Once nothing can run: everything must be over and returned to zero.
  void checkEnd() {
    MutexLock lock(lanes_.mutex);
    for (size_t t = 0; t < threads_.size(); ++t) {
      if (threads_[t].driver != nullptr || threads_[t].pc < s_.threads[t].calls.size()) {
        fail("deadlock: thread " + std::to_string(t) + " can go no further" +
             (threads_[t].driver ? " (stage " + std::to_string(int(lanes_.view(threads_[t].driver->call()).stage)) + ")"
                                 : ""));
      }
    }
    for (auto& [id, env] : envs_) {
      if (!env.closed && (!env.toDeliver.empty() || env.job != nullptr))
        fail("env " + std::to_string(id) + " left work");
      if (env.closed && env.saidReleased != env.releasedSeen) {
        fail("teardown of env " + std::to_string(id) + " said " + std::to_string(env.saidReleased) + " released, " +
             std::to_string(env.releasedSeen) + " were");
      }
    }
    for (auto& [call, ends] : ends_) {
      if (ends != 1) fail("a call ended " + std::to_string(ends) + " times");
    }
    if (ends_.size() != calls_.size()) fail("a call never ended");
    const std::string broken = lanes_.brokenInvariant(/*atRest=*/true);
    if (!broken.empty()) fail(broken);
  }

  const std::vector<std::weak_ptr<ModelCall>>& callsMade() const { return calls_; }

  // A summary of every state that can change what happens next.
  std::string signature() {
    MutexLock lock(lanes_.mutex);
    std::ostringstream out;
    for (auto& t : threads_) {
      out << 'T' << t.pc << ',';
      if (t.driver) {
        const Next& n = t.driver->next();
        out << int(n.act) << n.untimed << ',';
        put(out, callOf(t));
      }
    }
    for (auto& [id, env] : envs_) {
      out << 'E' << env.tokens << ',' << env.closed << ',' << env.saidReleased << ',' << env.releasedSeen << ',';
      if (env.job && env.job->call()) put(out, static_cast<ModelCall&>(*env.job->call()));
      for (auto& c : env.toDeliver) out << c->id << '.';
    }
    for (auto& w : calls_) {
      if (auto c = w.lock()) put(out, *c);
    }
    for (auto& [key, last] : lastQueued_) out << 'Q' << key.first << key.second << '=' << last;
    for (auto& [t, last] : lastPosted_) out << 'P' << t << '=' << last;
    for (auto& [key, last] : lastQueuedOfThread_) out << 'O' << key.first << ',' << key.second << '=' << last;
    return out.str();
  }

  const std::vector<std::string>& failures() const { return failures_; }

  // ---- Ports: the world as the scheduler makes it -------------------------

  bool wait(Lanes& /*lanes*/, Call& /*call*/, const Next& /*wait*/) override { return waitEndsWoken_; }
  bool post(EnvId id) override {
    Env& env = envs_[id];
    if (env.closed) return false;  // its runner refuses
    ++env.tokens;
    return true;
  }
  Attempt attempt(Call& c, int /*attempt*/, bool handedOff) override {
    auto& call = static_cast<ModelCall&>(c);
    Env& env = envs_[call.env()];
    if (env.closed) fail("an attempt ran in a closed env");
    if (call.failuresLeft > 0) {
      --call.failuresLeft;
      return Attempt::RetryAfterNotAFunction;
    }
    env.toDeliver.push_back(std::static_pointer_cast<ModelCall>(call.shared_from_this()));
    if (handedOff) queuedHandedOff_.insert(call.id);
    noteQueued(call);
    return Attempt::Queued;
  }
  void pause(Attempt /*failure*/) override {}
  void hold(Call& /*call*/) override {}
  void wake(Call& call) override { static_cast<ModelCall&>(call).woken = true; }
  void sayGone(Call& c, const Next& goes) override {
    if (goes.act == Act::Done && goes.stage == Stage::Dropped && goes.drop == Drop::None)
      fail("a dropped call without its reason");
    if (goes.act == Act::HandedOff) handedOffSaid_.insert(static_cast<ModelCall&>(c).id);
  }
  void sayDropped(Call& /*call*/, const CallView& view) override {
    if (view.drop == Drop::None) fail("a dropped call without its reason");
  }
  void sayReleased(size_t count) override {
    if (closing_ == 0) fail("released calls said outside a teardown");
    Env& env = envs_[closing_];
    if (env.said) fail("a teardown said its released calls twice");
    env.said = true;
    env.saidReleased = count;
  }
  void handOffsPending(Call& /*call*/, size_t /*pending*/) override {}
  void observe(Call& c, const Next& next) override {
    if (traceLog_ != nullptr)
      traceLog_->push_back(std::to_string(static_cast<ModelCall&>(c).id) + ":" + std::to_string(int(next.act)));
  }

  // ---- StageObserver: what every stage change means for the invariants ----
  void staged(const Call& c, const CallView& v) override {
    const auto& call = static_cast<const ModelCall&>(c);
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
      } else if (finalStage_[call.id] != v.stage) {
        fail("a call ended twice");
      }
    }
  }

 private:
  enum Kind { kCall, kAct, kWake, kDeadline, kTake, kJobStep, kDeliver, kClose, kRelease };
  // What a JS thread inside a call of its own lets its envs do.
  enum class Mode { Free, JobsOnly, Blocked };

  struct Thread {
    size_t pc = 0;
    std::unique_ptr<CallDriver> driver;
  };
  struct Env {
    int jsThread = kIdleJsThread;
    int tokens = 0;
    std::unique_ptr<JobDriver> job;
    std::vector<std::shared_ptr<ModelCall>> toDeliver;
    bool closed = false;
    bool said = false;
    size_t saidReleased = 0;
    size_t releasedSeen = 0;
  };

  static int threadId(int jsThread, EnvId env) { return jsThread == kIdleJsThread ? 1000 + int(env) : jsThread + 1; }

  ModelCall& callOf(const Thread& th) { return static_cast<ModelCall&>(th.driver->call()); }

  void put(std::ostringstream& out, const ModelCall& c) ZANTO_REQUIRES(lanes_.mutex) {
    const CallView v = lanes_.view(c);
    // Its entry number stands for its place in its lane's line and its
    // env's queue, which follow the order of entry.
    out << c.id << ':' << int(v.stage) << v.callerWaits << v.attempt << c.failuresLeft << c.woken << '@'
        << (entry_.count(c.id) ? entry_.at(c.id) : -1) << ';';
  }

  // A job of one of the envs it hosts runs on JS thread `t` (a planned
  // thread's index; an idle JS thread hosts one env only).
  bool jsThreadBusy(int t) const {
    if (t == kIdleJsThread) return false;
    return std::any_of(envs_.begin(), envs_.end(),
                       [t](const auto& e) { return e.second.jsThread == t && e.second.job != nullptr; });
  }
  Mode jsThreadMode(EnvId id) ZANTO_REQUIRES(lanes_.mutex) {
    const int t = envs_[id].jsThread;
    if (t == kIdleJsThread || threads_[t].driver == nullptr) return Mode::Free;
    const Next& next = threads_[t].driver->next();
    // It runs, while it waits, the jobs of the envs the lanes told it to serve.
    if (next.act == Act::Wait && std::count(next.serve.begin(), next.serve.end(), id) > 0) return Mode::JobsOnly;
    return Mode::Blocked;
  }

  void runThread(Thread& th, int t, int kind) {
    switch (kind) {
      case kCall: {
        const PlannedCall& pc = s_.threads[t].calls[th.pc];
        auto call = std::make_shared<ModelCall>(&laneKeys_[pc.lane], pc, t + 1, nextId_++, int(th.pc));
        calls_.push_back(call);
        th.driver = std::make_unique<CallDriver>(lanes_, *this, call);
        break;
      }
      case kAct:
      case kWake:
      case kDeadline: {
        callOf(th).woken = false;
        waitEndsWoken_ = kind != kDeadline;
        if (!th.driver->step()) {
          th.driver.reset();
          ++th.pc;
          break;
        }
        if (kind == kDeadline) {
          const Next& next = th.driver->next();
          if (!next.goes() && !(next.act == Act::Wait && next.untimed)) {
            fail("a caller was kept waiting past its time outside an attempt");
          }
        }
        break;
      }
    }
  }

  void runEnv(EnvId id, int kind) {
    Env& env = envs_[id];
    switch (kind) {
      case kTake:
        --env.tokens;
        env.job = std::make_unique<JobDriver>(lanes_, *this, id);
        if (!env.job->step()) env.job.reset();
        break;
      case kJobStep:
        if (!env.job->step()) env.job.reset();
        break;
      case kDeliver:
      case kRelease: {
        std::shared_ptr<ModelCall> call = env.toDeliver.front();
        env.toDeliver.erase(env.toDeliver.begin());
        if (!queuedHandedOff_.count(call->id)) break;
        MutexLock lock(lanes_.mutex);
        if (kind == kDeliver) {
          lanes_.deliveredHandedOff(id, call->textBytes());
        } else {
          ++env.releasedSeen;
          lanes_.releasedUncalled(id, call->textBytes());
        }
        break;
      }
      case kClose: {
        env.closed = true;
        Effects fx;
        {
          MutexLock lock(lanes_.mutex);
          lanes_.envClosed(id, fx);
          // Node-API frees what was queued to JavaScript, uncalled.
          for (auto& call : env.toDeliver) {
            if (queuedHandedOff_.count(call->id)) {
              ++env.releasedSeen;
              lanes_.deliveredHandedOff(id, call->textBytes());
            }
          }
        }
        env.toDeliver.clear();
        env.tokens = 0;
        closing_ = id;
        zanto::lane::carryOut(lanes_, *this, std::move(fx));
        closing_ = 0;
        break;
      }
    }
  }

  void noteQueued(ModelCall& call) {
    MutexLock lock(lanes_.mutex);
    // One thread's calls reach each JS thread in the order it made them,
    // through whichever env's record (several envs may share a JS thread).
    int& lastOfThread = lastQueuedOfThread_[{call.thread(), threadId(s_.envs.at(call.env()), call.env())}];
    if (call.order < lastOfThread) fail("a thread's calls were queued to JavaScript out of the order it made them");
    lastOfThread = call.order;
    // A JS thread's own calls go ahead by rule.
    const int t = call.thread() - 1;
    const bool onJsThread = std::any_of(s_.envs.begin(), s_.envs.end(), [t](const auto& e) { return e.second == t; });
    if (onJsThread) return;
    int& last = lastQueued_[{call.plan.lane, call.env()}];
    const int entry = entry_.count(call.id) ? entry_[call.id] : -1;
    if (entry < last) fail("calls of one lane were queued out of their order of arrival");
    last = entry;
  }

  void check() {
    MutexLock lock(lanes_.mutex);
    const std::string broken = lanes_.brokenInvariant();
    if (!broken.empty()) fail(broken);
    for (auto& th : threads_) {
      if (th.driver == nullptr || th.driver->next().act != Act::Wait) continue;
      if (lanes_.callerMayAct(th.driver->call()) && !callOf(th).woken) fail("a caller sleeps through its turn");
    }
  }

  void fail(const std::string& what) ZANTO_NO_THREAD_SAFETY_ANALYSIS {
    // The calls as they stand (views read without the lock: the model runs
    // one step at a time).
    std::ostringstream out;
    out << what << "\n  calls:";
    for (auto& w : calls_) {
      if (auto c = w.lock()) {
        const CallView v = lanes_.view(*c);
        out << " #" << c->id << "(t" << c->thread() - 1 << " lane " << c->plan.lane << " env " << c->env() << " stage "
            << int(v.stage) << (v.callerWaits ? " waits" : " handed-off") << ")";
      }
    }
    failures_.push_back(out.str());
  }

  const Scenario& s_;
  Lanes lanes_;
  std::vector<char> laneKeys_;  // each lane's name: its element's address
  std::vector<std::string>* traceLog_;
  std::vector<Thread> threads_;
  std::map<EnvId, Env> envs_;
  bool waitEndsWoken_ = true;
  EnvId closing_ = 0;
  std::vector<std::weak_ptr<ModelCall>> calls_;
  std::map<const Call*, int> ends_;
  std::map<int, Stage> finalStage_;
  std::map<int, int> entry_;
  std::set<int> posted_;
  std::set<int> queuedHandedOff_;
  std::set<int> handedOffSaid_;
  std::map<std::pair<int, EnvId>, int> lastQueued_;
  std::map<int, int> lastPosted_;
  std::map<std::pair<int, int>, int> lastQueuedOfThread_;  // (calling thread, JS thread)
  int nextId_ = 0;
  int nextEntry_ = 0;
  std::vector<std::string> failures_;
};

// ---- The schedulers -------------------------------------------------------

struct Exploration {
  size_t schedules = 0;
  size_t states = 0;
  size_t traced = 0;         // trace records seen, with the recording hook
  std::string failure;       // empty when none
  size_t schedulesHash = 0;  // of every schedule run, in order
};

std::string trail(const std::vector<std::string>& steps) {
  std::ostringstream out;
  for (size_t i = 0; i < steps.size(); ++i) out << (i ? " " : "") << steps[i];
  return out.str();
}

// Runs one schedule: `choices` picks among the enabled steps (missing
// entries pick 0); returns the number of choices at each step. Stops early
// at a state seen before (`seen`, when given). `traceLog`: the recording
// trace hook, or null for none.
std::string runSchedule(const Scenario& s, std::vector<size_t>& choices, std::vector<size_t>& widths,
                        std::unordered_set<std::string>* seen, size_t& newStates, std::mt19937_64* random,
                        std::vector<std::string>* traceLog, std::string* steps = nullptr) {
  widths.clear();
  std::vector<std::string> labels;
  std::string failure;
  std::vector<std::weak_ptr<ModelCall>> calls;
  bool finished = false;
  {
    Model model(s, traceLog);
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
      labels.push_back(
          step.label + "@" +
          (step.actor >= 1000 ? "js" + std::to_string(step.actor - 1000) : "t" + std::to_string(step.actor)));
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
  if (steps != nullptr) *steps = trail(labels);
  const bool leaked = std::any_of(calls.begin(), calls.end(), [](const auto& c) { return !c.expired(); });
  if (failure.empty() && finished && leaked) failure = "a call was never freed";
  if (!failure.empty()) return failure + "\n  schedule: " + trail(labels);
  return {};
}

Exploration exploreAll(const Scenario& s, size_t maxSchedules, bool traced) {
  Exploration result;
  std::unordered_set<std::string> seen;
  std::vector<size_t> choices;
  std::vector<size_t> widths;
  std::vector<std::string> traceLog;
  while (result.schedules < maxSchedules) {
    ++result.schedules;
    std::string steps;
    traceLog.clear();
    std::string failure =
        runSchedule(s, choices, widths, &seen, result.states, nullptr, traced ? &traceLog : nullptr, &steps);
    result.traced += traceLog.size();
    result.schedulesHash = result.schedulesHash * 31 + std::hash<std::string>{}(steps);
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
  result.failure =
      "explored " + std::to_string(maxSchedules) + " schedules without finishing: make the scenario smaller";
  return result;
}

std::string exploreRandomly(const Scenario& s, uint64_t seed, size_t schedules) {
  std::mt19937_64 random(seed);
  for (size_t i = 0; i < schedules; ++i) {
    std::vector<size_t> choices;
    std::vector<size_t> widths;
    size_t states = 0;
    std::string failure = runSchedule(s, choices, widths, nullptr, states, &random, nullptr);
    if (!failure.empty()) return "seed " + std::to_string(seed) + ", schedule " + std::to_string(i) + ": " + failure;
  }
  return {};
}

// ---- Scenarios explored --------------------------------------------------

PlannedCall callOn(int lane, EnvId env = 1, int failures = 0, size_t textBytes = 1) {
  return PlannedCall{lane, env, failures, textBytes};
}

// Two handed-off calls of this size fill an env's cap of text bytes: the
// third is dropped over the cap.
constexpr size_t kHalfTheCap = zanto::lane::kMaxHandedOffTextBytes / 2;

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
    s.name = "2 engine threads on one lane, the third hand-off over the cap";
    s.threads = {{{callOn(0, 1, 0, kHalfTheCap), callOn(0, 1, 0, kHalfTheCap)}}, {{callOn(0, 1, 0, kHalfTheCap)}}};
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
    s.envs = {{1, kIdleJsThread}, {2, kIdleJsThread}};
    s.envsThatClose = {2};
    s.threads = {{{callOn(0, 1), callOn(0, 2)}}, {{callOn(0, 2)}}};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "a JS thread's own call beside an engine thread's";
    s.envs = {{1, 1}};
    s.threads = {{{callOn(0), callOn(0)}}, {{callOn(0, 1)}}};
    all.push_back(s);
  }
  for (bool deadlines : {false, true}) {
    // A second native module on the JS thread: its own env. The engine's
    // call for env 1 holds the lane; the JS thread's own call, through env
    // 2's record, waits for it and must run env 1's job meanwhile.
    Scenario s;
    s.name = std::string("two envs on one JS thread, ") + (deadlines ? "deadlines passing" : "no deadline passing");
    s.deadlines = deadlines;
    s.envs = {{1, 1}, {2, 1}};
    s.threads = {{{callOn(0, 1)}}, {{callOn(0, 2), callOn(0, 1)}}};
    all.push_back(s);
  }
  return all;
}

TEST(LaneModel, EveryInterleavingOfSmallScenarios) {
  for (const Scenario& s : smallScenarios()) {
    const Exploration result = exploreAll(s, 3'000'000, /*traced=*/false);
    EXPECT_TRUE(result.failure.empty()) << describe(s) << "\n" << result.failure;
    std::printf("%s: %zu schedules, %zu states\n", s.name.c_str(), result.schedules, result.states);
  }
}

// The trace hook sees every act, and the schedules explored are the same.
TEST(LaneModel, TracingChangesNoSchedule) {
  for (const Scenario& s : smallScenarios()) {
    const Exploration plain = exploreAll(s, 3'000'000, /*traced=*/false);
    const Exploration traced = exploreAll(s, 3'000'000, /*traced=*/true);
    EXPECT_GT(traced.traced, 0u) << s.name;
    EXPECT_EQ(plain.schedules, traced.schedules) << s.name;
    EXPECT_EQ(plain.states, traced.states) << s.name;
    EXPECT_EQ(plain.schedulesHash, traced.schedulesHash) << s.name;
  }
}

TEST(LaneModel, SeededRandomSchedulesOfLargerScenarios) {
  Scenario s;
  s.name = "4 engine threads x 4 calls x 3 lanes, 3 envs (two on one JS thread), one closing";
  s.lanes = 3;
  s.envs = {{1, 4}, {2, kIdleJsThread}, {3, 4}};
  s.envsThatClose = {2};
  for (int t = 0; t < 4; ++t) {
    PlannedThread thread;
    for (int c = 0; c < 4; ++c) {
      thread.calls.push_back(
          callOn((t + c) % 3, EnvId(1 + (t + c) % 3), (t * c) % 3 == 2 ? 1 : 0, c == 3 ? kHalfTheCap : 1));
    }
    s.threads.push_back(thread);
  }
  s.threads.push_back(PlannedThread{{callOn(0, 1), callOn(2, 3), callOn(1, 2)}});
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

// Lanes with env 1 open and two signatures; at the end whatever stands is
// run out, so that every call is freed. Each test holds the lanes' lock.
class LaneModelJsThreadOrder : public ::testing::Test {
 protected:
  LaneModelJsThreadOrder() {
    MutexLock lock(lanes.mutex);
    lanes.envOpened(1, kJsThread);
  }
  ~LaneModelJsThreadOrder() override {
    MutexLock lock(lanes.mutex);
    while (auto next = lanes.takeNext(1, fx)) lanes.attemptDone(*next, Attempt::Queued, fx);
    if (j1 != nullptr && lanes.view(*j1).stage == Stage::Attempting) lanes.attempted(*j1, Attempt::Queued, fx);
    if (j1 != nullptr && lanes.view(*j1).stage == Stage::Holding) lanes.held(*j1, fx);
    lanes.deliveredHandedOff(1, 0);
  }

  std::shared_ptr<Call> engineCall(const char& lane) { return std::make_shared<Call>(&lane, 1, kEngineThread, 0); }
  std::shared_ptr<Call> jsThreadCall(const char& lane) { return std::make_shared<Call>(&lane, 1, kJsThread, 0); }

  // An engine thread's call holds s1, in its hold; the JS thread's call j0
  // waited behind it and is handed off in line.
  void jsCallHandedOffBehindAHold() ZANTO_REQUIRES(lanes.mutex) {
    holder = engineCall(s1);
    ASSERT_EQ(lanes.arrive(holder, fx).act, Act::Post);
    ASSERT_EQ(lanes.posted(*holder, true, fx).act, Act::Wait);
    j0 = jsThreadCall(s1);
    lanes.arrive(j0, fx);
    ASSERT_EQ(lanes.view(*j0).stage, Stage::InLine);
    // The holder's attempt runs on the JS thread (j0's caller serves it) and is queued: the hold.
    ASSERT_EQ(lanes.takeNext(1, fx), holder);
    lanes.attemptDone(*holder, Attempt::Queued, fx);
    ASSERT_EQ(lanes.next(*holder).act, Act::Hold);
    // j0's time runs out during the hold: handed off, in line.
    ASSERT_EQ(lanes.timedOut(*j0, fx).act, Act::HandedOff);
  }

  Lanes lanes;
  const char s1 = 0;
  const char s2 = 0;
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
  lanes.held(*holder, fx);
  ASSERT_EQ(lanes.view(*j0).stage, Stage::Posted);
  EXPECT_NE(lanes.next(*j1).act, Act::Attempt)
      << "j1 attempts inline (and is queued to JavaScript) while j0, made before it on the same thread, "
         "still waits for its job";
}

// The same without following: j0 handed off and already posted (its job not
// yet run), the JS thread's next call on a free lane must not run inline.
TEST_F(LaneModelJsThreadOrder, ACallOnAFreeLaneDoesNotOvertakeItsPostedHandedOffOne) {
  MutexLock lock(lanes.mutex);
  jsCallHandedOffBehindAHold();
  lanes.held(*holder, fx);
  ASSERT_EQ(lanes.view(*j0).stage, Stage::Posted);
  j1 = jsThreadCall(s2);
  lanes.arrive(j1, fx);
  EXPECT_NE(lanes.next(*j1).act, Act::Attempt)
      << "j1 attempts inline while j0, made before it on the same thread, still waits for its job";
}

// ---- Two envs on one JS thread ---------------------------------------------

// As above, with a second module's env (2) on the same JS thread.
class LaneModelTwoEnvsOnOneJsThread : public LaneModelJsThreadOrder {
 protected:
  LaneModelTwoEnvsOnOneJsThread() {
    MutexLock lock(lanes.mutex);
    lanes.envOpened(2, kJsThread);
  }
  ~LaneModelTwoEnvsOnOneJsThread() override {
    MutexLock lock(lanes.mutex);
    while (auto next = lanes.takeNext(2, fx)) lanes.attemptDone(*next, Attempt::Queued, fx);
    lanes.deliveredHandedOff(2, 0);
  }
};

// The JS thread's call j0, made through env 2's record, is handed off behind
// an engine call's hold and then posted to env 2 (its job waits in env 2's
// queue, on this same JS thread). The JS thread's next call j1, through env
// 1's record on a free lane, must not attempt inline and be queued to
// JavaScript while j0 still waits for its job: both reach the same JS thread,
// and one thread's calls reach it in the order it made them. (The inline
// rule looks only at env 1's queue.)
TEST_F(LaneModelTwoEnvsOnOneJsThread, ALaterCallThroughAnotherEnvDoesNotOvertakeItsPostedHandedOffOne) {
  MutexLock lock(lanes.mutex);
  holder = engineCall(s1);
  ASSERT_EQ(lanes.arrive(holder, fx).act, Act::Post);
  ASSERT_EQ(lanes.posted(*holder, true, fx).act, Act::Wait);
  j0 = std::make_shared<Call>(&s1, 2, kJsThread, 0);
  lanes.arrive(j0, fx);
  ASSERT_EQ(lanes.view(*j0).stage, Stage::InLine);
  ASSERT_EQ(lanes.takeNext(1, fx), holder);
  lanes.attemptDone(*holder, Attempt::Queued, fx);
  ASSERT_EQ(lanes.timedOut(*j0, fx).act, Act::HandedOff);
  lanes.held(*holder, fx);
  ASSERT_EQ(lanes.view(*j0).stage, Stage::Posted);
  j1 = jsThreadCall(s2);  // env 1
  lanes.arrive(j1, fx);
  EXPECT_NE(lanes.next(*j1).act, Act::Attempt)
      << "j1 (env 1) attempts inline while j0 (env 2, same JS thread), made before it, still waits for its job";
}

// ---- A runner that refuses before the lanes learn of its close ------------

// The runner refuses posts from the moment its close begins; the lanes learn
// of it a moment later (its env hook). A caller whose post is refused in
// that moment must not end another call, a handed-off one, unsaid: the
// driver says nothing for a call Lanes::posted drops, and the teardown that
// follows no longer counts it among the calls it released.
TEST(LaneModelRefusedPost, AHandedOffCallIsNotDroppedUnsaidForAnotherCallersRefusedPost) {
  Lanes lanes;
  Effects fx;
  const char s1 = 0;
  const char s2 = 0;
  MutexLock lock(lanes.mutex);
  lanes.envOpened(1, kJsThread);
  // X holds s2, its job posted; H waits behind it and is handed off.
  auto x = std::make_shared<Call>(&s2, 1, 10, 0);
  ASSERT_EQ(lanes.arrive(x, fx).act, Act::Post);
  ASSERT_EQ(lanes.posted(*x, true, fx).act, Act::Wait);
  auto h = std::make_shared<Call>(&s2, 1, 11, 0);
  lanes.arrive(h, fx);
  ASSERT_EQ(lanes.timedOut(*h, fx).act, Act::HandedOff);
  // C's turn on s1 comes: it is to post its job.
  auto c = std::make_shared<Call>(&s1, 1, 12, 0);
  ASSERT_EQ(lanes.arrive(c, fx).act, Act::Post);
  // X's attempt and hold: H's turn comes, posted behind C (its job accepted,
  // then dropped by the runner's close).
  ASSERT_EQ(lanes.takeNext(1, fx), x);
  lanes.attemptDone(*x, Attempt::Queued, fx);
  lanes.held(*x, fx);
  ASSERT_EQ(lanes.view(*h).stage, Stage::Posted);
  // The runner closes: C's post is refused, then the lanes hear of the close.
  const Next afterRefusal = lanes.posted(*c, /*accepted=*/false, fx);
  Effects teardown;
  lanes.envClosed(1, teardown);
  EXPECT_TRUE(lanes.view(*h).stage == Stage::Released && teardown.releasedAtTeardown == 1)
      << "the handed-off call ended " << int(lanes.view(*h).stage) << " (drop " << int(lanes.view(*h).drop)
      << ") with nobody to say it; the teardown counted " << teardown.releasedAtTeardown
      << " released; C's caller was told act " << int(afterRefusal.act);
  EXPECT_TRUE(lanes.view(*c).final());
}

}  // namespace
