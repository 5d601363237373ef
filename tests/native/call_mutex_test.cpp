// CallMutex: the per-signature lock of the thread-safe form. Threads take it
// in arrival order, each unlock wakes the next waiter only, and a waiter
// whose time ran out keeps its place as a handed-off call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zanto/bridge/call_mutex.h"

namespace {

using zanto::CallMutex;
using zanto::Clock;
using namespace std::chrono_literals;

// A wait that never runs out, for threads that must get the lock.
Clock::time_point never() { return Clock::now() + 1h; }
auto noHandOff() {
  return [] { return CallMutex::HandedOffStart(); };
}

// Takes the lock for the length of `work`, then unlocks.
template <typename Work>
void withLock(CallMutex& mutex, Work work) {
  ASSERT_TRUE(mutex.lockUntil(never(), noHandOff()));
  work();
  mutex.unlock();
}

TEST(CallMutex, WaitersTakeTheLockInArrivalOrder) {
  CallMutex mutex;
  ASSERT_TRUE(mutex.lockUntil(never(), noHandOff()));
  constexpr int kWaiters = 8;
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] { withLock(mutex, [&] { std::lock_guard<std::mutex> lock(orderMutex); order.push_back(i); }); });
    std::this_thread::sleep_for(10ms);  // each is in line before the next arrives
  }
  mutex.unlock();
  for (auto& thread : threads) thread.join();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

// With every waiter woken at each unlock, n handovers cost n^2 wake-ups:
// 2,000 threads took seconds on two cores. Waking the next one only, they
// take a few milliseconds each at worst (the bound leaves room for an
// emulated processor).
TEST(CallMutex, AnUnlockWakesOnlyTheNextWaiter) {
  CallMutex mutex;
  ASSERT_TRUE(mutex.lockUntil(never(), noHandOff()));
  constexpr int kWaiters = 2000;
  std::atomic<int> inLine{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      ++inLine;
      withLock(mutex, [&] { ++done; });
    });
  }
  while (inLine < kWaiters) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // the last ones are waiting too
  const auto start = Clock::now();
  mutex.unlock();
  for (auto& thread : threads) thread.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(done, kWaiters);
  EXPECT_LT(took.count(), 2500) << kWaiters << " handovers took " << took.count() << " ms";
}

TEST(CallMutex, AWaiterWhoseTimeRanOutKeepsItsPlaceAsAHandedOffCall) {
  CallMutex mutex;
  ASSERT_TRUE(mutex.lockUntil(never(), noHandOff()));
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back(std::move(what));
  };
  auto noted = [&] {
    std::lock_guard<std::mutex> lock(orderMutex);
    return order;
  };
  // First in line, out of time after 20 ms: handed off. Its start runs when
  // its turn comes, holding the lock until it returns; then the lock goes on.
  std::thread first([&] {
    const bool taken = mutex.lockUntil(Clock::now() + 20ms, [&] {
      return CallMutex::HandedOffStart([&] {
        note("first, handed off");
        EXPECT_FALSE(mutex.lockUntil(Clock::now(), noHandOff())) << "the lock is free while a handed-off call starts";
      });
    });
    EXPECT_FALSE(taken);
    note("first's thread back");
  });
  std::this_thread::sleep_for(60ms);
  // Second in line, out of time too, gives its place up (a drop).
  std::thread second([&] { EXPECT_FALSE(mutex.lockUntil(Clock::now() + 10ms, noHandOff())); });
  second.join();
  mutex.lockHandedOff([&] { note("third, handed off behind another call"); });
  std::thread fourth([&] { withLock(mutex, [&] { note("fourth"); }); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(noted(), std::vector<std::string>{"first's thread back"});
  mutex.unlock();
  fourth.join();
  first.join();
  EXPECT_EQ(noted(), (std::vector<std::string>{"first's thread back", "first, handed off",
                                               "third, handed off behind another call", "fourth"}));
  // Free again: a handed-off call queued now starts at once, on this thread,
  // and leaves the lock free.
  bool started = false;
  mutex.lockHandedOff([&] { started = true; });
  EXPECT_TRUE(started);
  EXPECT_TRUE(mutex.lockUntil(Clock::now(), noHandOff()));
  mutex.unlock();
}

}  // namespace
