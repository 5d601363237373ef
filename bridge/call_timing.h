// CallTiming: every time a thread-safe call waits, in one place.
//
// Contract: the shipped values below are what every call uses. Only the
// tests' own addon (roles/addon, never installed) writes state(), to shorten the
// wait limit and the hold so that what they check takes a fraction of the
// real bounds. No environment variable, build option or function of the
// libraries sets them.
//
// Header code that every library carries; the values live in one weak,
// default-visibility static, so the whole process uses the same ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#pragma GCC visibility push(default)

namespace zanto {

namespace detail {

struct CallTimingState {
  std::atomic<int64_t> waitLimitMs;
  std::atomic<int64_t> holdMs;
};

}  // namespace detail

class CallTiming {
 public:
  using Ms = std::chrono::milliseconds;
  // The shipped values.
  static constexpr Ms kWaitLimit{5000};  // the lock and the JS thread together, from the call; then hand-off
  static constexpr Ms kHold{100};        // after queueing, before the caller returns
  static constexpr Ms kPauseAfterFailedLookup{1};
  static constexpr Ms kPauseAfterNotAFunction{5};
  static constexpr Ms kPumpInterval{1};  // how often a JS thread that waits runs its own jobs

  // Any thread. The values in force. Never fail.
  static Ms waitLimit() { return Ms(state().waitLimitMs.load(std::memory_order_relaxed)); }
  static Ms hold() { return Ms(state().holdMs.load(std::memory_order_relaxed)); }

  // The process's one set of values: a weak, default-visibility static,
  // constant-initialised and never destroyed (readable at exit, no guard
  // for fork to strand).
  static detail::CallTimingState& state() {
    static constinit detail::CallTimingState timing{kWaitLimit.count(), kHold.count()};
    return timing;
  }
};

}  // namespace zanto

#pragma GCC visibility pop
