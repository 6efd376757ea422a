#include "memory_strings/VSyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qorv {
namespace {

using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point inStart) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - inStart).count());
}

TEST(VSyncEvent, ALockedEventAnswersFalseAtOnceWithoutTime) {
  VRefPtr<VSyncEvent> event = AdoptRef(new VSyncEvent);
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(event->Lock(0));
  EXPECT_FALSE(event->Lock(-5));
  EXPECT_LT(MillisecondsSince(start), 500);
}

TEST(VSyncEvent, ATimedWaitEndsWithItsLimit) {
  VRefPtr<VSyncEvent> event = AdoptRef(new VSyncEvent);
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(event->Lock(30));
  long elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 29);
  EXPECT_LT(elapsed, 500);
}

TEST(VSyncEvent, AnUnlockedEventStaysUnlocked) {
  VRefPtr<VSyncEvent> event = AdoptRef(new VSyncEvent);
  event->Unlock();
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(event->Lock());
  EXPECT_TRUE(event->Lock(0));
  EXPECT_TRUE(event->Lock(10000));
  event->Unlock();
  EXPECT_TRUE(event->Lock(0));
  EXPECT_LT(MillisecondsSince(start), 500);
}

TEST(VSyncEvent, UnlockWakesEveryWaitingThread) {
  // Each waiter holds its own reference and drops it once woken; the
  // creator's reference goes right after the unlock.
  VSyncEvent* event = new VSyncEvent;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    event->Retain();
    waiters.emplace_back([event, i, &woken] {
      bool unlocked = (i % 2 == 0) ? event->Lock() : event->Lock(5000);
      if (unlocked) ++woken;
      event->Release();
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken, 0);
  Clock::time_point start = Clock::now();
  event->Unlock();
  event->Release();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 4);
  EXPECT_LT(MillisecondsSince(start), 1000);
}

}  // namespace
}  // namespace qorv
