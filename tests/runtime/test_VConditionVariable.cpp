#include "runtime/VConditionVariable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/VCriticalSection.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;
using testing::HangWatch;
using testing::kBeyondPatienceMs;
using Clock = std::chrono::steady_clock;

bool TryFromAnotherThread(VCriticalSection& inLock) {
  bool got = false;
  std::thread([&] {
    got = inLock.TryToLock();
    if (got) inLock.Unlock();
  }).join();
  return got;
}

// Waits, by polling under the lock, until inCount threads have said that
// they are about to wait. They say so under the lock, and _Wait counts them
// as waiters before it lets the lock go, so once the lock is had again they
// are all counted.
void AwaitReady(VCriticalSection& inLock, const int& inReady, int inCount) {
  for (;;) {
    inLock.Lock();
    bool all = inReady >= inCount;
    inLock.Unlock();
    if (all) return;
    std::this_thread::sleep_for(100us);
  }
}

TEST(VConditionVariable, ABroadcastWithoutWaitersLeavesNothingSet) {
  VConditionVariable condition;
  VCriticalSection lock;
  EXPECT_TRUE(condition.Broadcast());
  ASSERT_TRUE(lock.Lock());
  EXPECT_FALSE(condition._Wait(&lock, true, 0));
  // Once a wait made the event, a broadcast with nobody waiting is undone.
  EXPECT_TRUE(condition.Broadcast());
  EXPECT_FALSE(condition._Wait(&lock, true, 0));
  lock.Unlock();
}

TEST(VConditionVariable, ATimedWaitEndsFalseWithTheLockHeldOnceAgain) {
  VConditionVariable condition;
  VCriticalSection lock;
  ASSERT_TRUE(lock.Lock());
  for (int timeout : {0, -5, 30}) {
    // A wait that went on past the patience is ended by a broadcast.
    HangWatch watch([&] { condition.Broadcast(); });
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(condition._Wait(&lock, true, timeout)) << timeout;
    // Never before its limit; later only as the load makes it.
    if (timeout > 0) {
      EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(timeout) - 1ms);
    }
    EXPECT_TRUE(watch.End()) << timeout;
    EXPECT_FALSE(TryFromAnotherThread(lock)) << timeout;
  }
  EXPECT_TRUE(lock.Unlock());
  EXPECT_TRUE(TryFromAnotherThread(lock));
}

TEST(VConditionVariable, AWaitIsRefusedUnlessTheCallerHoldsTheLockOnce) {
  VConditionVariable condition;
  VCriticalSection lock;
  // Not held at all: a wait would come back holding a lock never taken.
  EXPECT_FALSE(condition._Wait(&lock, false, 0));
  EXPECT_FALSE(condition._Wait(nullptr, true, 10));
  EXPECT_TRUE(TryFromAnotherThread(lock));
  // Held twice: the wait would keep it from every broadcaster.
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock());
  EXPECT_FALSE(condition._Wait(&lock, false, 0));
  EXPECT_TRUE(lock.Unlock());
  EXPECT_FALSE(TryFromAnotherThread(lock));
  EXPECT_TRUE(lock.Unlock());
  EXPECT_TRUE(TryFromAnotherThread(lock));
  // Held by another thread.
  ASSERT_TRUE(lock.Lock());
  bool waited = true;
  std::thread([&] { waited = condition._Wait(&lock, true, 10); }).join();
  EXPECT_FALSE(waited);
  EXPECT_TRUE(lock.Unlock());
}

// A broadcast wakes every wait under way when it comes, once: the waits
// its waiters make afterwards, while they keep coming back, sleep to their
// limit and answer false.
TEST(VConditionVariable, ABroadcastWakesEveryWaiter) {
  struct Case {
    int fWaiters;
    bool fWithTimeout;
  };
  constexpr int kLaterWaits = 20;
  for (Case c : {Case{1, false}, Case{2, false}, Case{4, false}, Case{4, true}, Case{8, true}}) {
    VConditionVariable condition;
    VCriticalSection lock;
    int ready = 0;
    std::atomic<int> woken{0};
    std::atomic<int> wokenLater{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < c.fWaiters; ++i) {
      waiters.emplace_back([&] {
        lock.Lock();
        ++ready;
        // A limit past the patience: the broadcast, not the time, must end
        // the wait.
        if (condition._Wait(&lock, c.fWithTimeout, kBeyondPatienceMs)) woken.fetch_add(1);
        for (int k = 0; k < kLaterWaits; ++k)
          if (condition._Wait(&lock, true, 1)) wokenLater.fetch_add(1);
        lock.Unlock();
      });
    }
    AwaitReady(lock, ready, c.fWaiters);
    // Waiters left waiting are counted out, then let go.
    HangWatch watch([&] { condition.Broadcast(); });
    EXPECT_TRUE(condition.Broadcast());
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_TRUE(watch.End()) << c.fWaiters << " " << c.fWithTimeout;
    EXPECT_EQ(woken.load(), c.fWaiters) << c.fWaiters << " " << c.fWithTimeout;
    EXPECT_EQ(wokenLater.load(), 0) << c.fWaiters << " " << c.fWithTimeout;
    // Nor is a new wait.
    lock.Lock();
    EXPECT_FALSE(condition._Wait(&lock, true, 0));
    lock.Unlock();
  }
}

// Consumers wait for a producer's items, one at a time, each put when the
// one before has been taken: a wait that answers has been woken by a
// broadcast that came while it waited, so that no consumer waits more often
// than the producer broadcasts.
TEST(VConditionVariable, ConsumersWaitNoMoreOftenThanTheProducerBroadcasts) {
  constexpr int kItems = 500;
  for (int consumerCount : {1, 2, 4}) {
    VConditionVariable condition;
    VCriticalSection lock;
    int queued = 0;
    int taken = 0;
    bool done = false;
    int broadcasts = 0;
    std::vector<int> waits(static_cast<size_t>(consumerCount), 0);
    std::vector<std::thread> consumers;
    for (int i = 0; i < consumerCount; ++i) {
      consumers.emplace_back([&, i] {
        lock.Lock();
        for (;;) {
          while (queued == 0 && !done) {
            condition._Wait(&lock, false, 0);
            ++waits[static_cast<size_t>(i)];
          }
          if (queued == 0) break;
          --queued;
          ++taken;
        }
        lock.Unlock();
      });
    }
    // Items handed on: slowly under load, never again after a lost wake-up.
    std::atomic<long long> handed{0};
    testing::StallWatch watch([&] { return handed.load(); }, [&] { condition.Broadcast(); });
    for (int item = 0; item <= kItems; ++item, handed.fetch_add(1)) {
      lock.Lock();
      while (queued > 0) {
        lock.Unlock();
        std::this_thread::yield();
        lock.Lock();
      }
      if (item < kItems)
        ++queued;
      else
        done = true;
      ++broadcasts;
      condition.Broadcast();
      lock.Unlock();
    }
    for (std::thread& consumer : consumers) consumer.join();
    EXPECT_TRUE(watch.End()) << consumerCount;
    EXPECT_EQ(taken, kItems);
    for (int count : waits) EXPECT_LE(count, broadcasts) << consumerCount << " consumers";
  }
}

TEST(VConditionVariable, AWaitWithAnotherLockThanTheWaitersIsRefused) {
  VConditionVariable condition;
  VCriticalSection first;
  VCriticalSection second;
  int ready = 0;
  bool firstAnswer = false;
  std::thread waiter([&] {
    first.Lock();
    ++ready;
    firstAnswer = condition._Wait(&first, false, 0);
    first.Unlock();
  });
  AwaitReady(first, ready, 1);

  ASSERT_TRUE(second.Lock());
  {
    // A wait let in would last until a broadcast.
    HangWatch watch([&] { condition.Broadcast(); });
    EXPECT_FALSE(condition._Wait(&second, false, 0));
    EXPECT_TRUE(watch.End());
  }
  // The refused caller keeps its lock.
  EXPECT_FALSE(TryFromAnotherThread(second));
  EXPECT_TRUE(second.Unlock());

  condition.Broadcast();
  waiter.join();
  EXPECT_TRUE(firstAnswer);
  // Nobody waits any more: the other lock is accepted now.
  ASSERT_TRUE(second.Lock());
  EXPECT_FALSE(condition._Wait(&second, true, 0));
  second.Unlock();
}

TEST(VConditionVariable, DestroyingItWakesItsWaitersWithFalse) {
  auto condition = std::make_unique<VConditionVariable>();
  VCriticalSection lock;
  int ready = 0;
  std::atomic<int> answeredTrue{0};
  std::atomic<int> heldAfter{0};
  std::vector<std::thread> waiters;
  for (bool withTimeout : {false, true}) {
    waiters.emplace_back([&, raw = condition.get(), withTimeout] {
      lock.Lock();
      ++ready;
      // A limit past the patience: only the destruction ends the wait.
      if (raw->_Wait(&lock, withTimeout, kBeyondPatienceMs)) answeredTrue.fetch_add(1);
      // The wait gave the lock back, held once.
      if (lock.Unlock()) heldAfter.fetch_add(1);
      EXPECT_FALSE(lock.Unlock());
    });
  }
  AwaitReady(lock, ready, 2);
  HangWatch watch;
  // The memory goes right away (the address checker watches it).
  condition.reset();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_TRUE(watch.End());
  EXPECT_EQ(answeredTrue.load(), 0);
  EXPECT_EQ(heldAfter.load(), 2);
}

// The end of the variable answers false only to the waits still waiting:
// a wait that a broadcast woke answers true, even when the variable ends
// before its waiter has come back out.
TEST(VConditionVariable, WaitsWokenByABroadcastAnswerTrueThoughTheVariableEndsAtOnce) {
  struct Case {
    const char* fName;
    int fBefore;  // waiting when the broadcast comes
    int fAfter;   // waiting from after it, when the variable ends
  };
  const Case cases[] = {
      {"one woken", 1, 0},
      {"four woken", 4, 0},
      {"two woken, two still waiting", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    auto condition = std::make_unique<VConditionVariable>();
    VCriticalSection lock;
    int ready = 0;
    std::atomic<int> beforeTrue{0};
    std::atomic<int> afterTrue{0};
    std::vector<std::thread> waiters;
    auto wait = [&](std::atomic<int>& outTrue) {
      return [&, raw = condition.get()] {
        lock.Lock();
        ++ready;
        if (raw->_Wait(&lock, true, kBeyondPatienceMs)) outTrue.fetch_add(1);
        lock.Unlock();
      };
    };
    for (int i = 0; i < c.fBefore; ++i) waiters.emplace_back(wait(beforeTrue));
    AwaitReady(lock, ready, c.fBefore);
    HangWatch watch;
    condition->Broadcast();
    for (int i = 0; i < c.fAfter; ++i) waiters.emplace_back(wait(afterTrue));
    AwaitReady(lock, ready, c.fBefore + c.fAfter);
    condition.reset();
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_TRUE(watch.End());
    EXPECT_EQ(beforeTrue.load(), c.fBefore);
    EXPECT_EQ(afterTrue.load(), 0);
  }
}

TEST(VConditionVariable, HandsTurnsBackAndForthWithoutLosingAWakeUp) {
  // Two threads take turns through one variable, each waiting until the
  // turn is its own; a lost wake-up would hang here.
  VConditionVariable condition;
  VCriticalSection lock;
  constexpr int kRounds = 300;
  int turn = 0;
  int64_t total = 0;
  auto player = [&](int inSide) {
    for (int i = 0; i < kRounds; ++i) {
      lock.Lock();
      while (turn % 2 != inSide) condition._Wait(&lock, false, 0);
      ++turn;
      total += inSide + 1;
      condition.Broadcast();
      lock.Unlock();
    }
  };
  std::thread zero(player, 0);
  std::thread one(player, 1);
  zero.join();
  one.join();
  EXPECT_EQ(turn, 2 * kRounds);
  EXPECT_EQ(total, int64_t{3} * kRounds);
}

}  // namespace
}  // namespace qorv
