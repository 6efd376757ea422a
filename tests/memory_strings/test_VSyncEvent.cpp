#include "memory_strings/VSyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/WaitSupport.h"

namespace qorv {
namespace {

using testing::EventuallyAsleep;
using testing::HangWatch;
using testing::ThreadID;
using Clock = std::chrono::steady_clock;

// Calls that wrongly wait for the event are ended by an unlock once the
// patience runs out.
TEST(VSyncEvent, ALockedEventAnswersFalseAtOnceWithoutTime) {
  VRefPtr<VSyncEvent> event = AdoptRef(new VSyncEvent);
  HangWatch watch([&] { event->Unlock(); });
  EXPECT_FALSE(event->Lock(0));
  EXPECT_FALSE(event->Lock(-5));
  EXPECT_TRUE(watch.End());
}

TEST(VSyncEvent, ATimedWaitEndsWithItsLimit) {
  VRefPtr<VSyncEvent> event = AdoptRef(new VSyncEvent);
  HangWatch watch([&] { event->Unlock(); });
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(event->Lock(30));
  // Never before its limit; later only as the load makes it.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(29));
  EXPECT_TRUE(watch.End());
}

TEST(VSyncEvent, AnUnlockedEventStaysUnlocked) {
  VRefPtr<VSyncEvent> event = AdoptRef(new VSyncEvent);
  event->Unlock();
  // A wait that took the unlock for itself would leave the next one waiting.
  HangWatch watch([&] { event->Unlock(); });
  EXPECT_TRUE(event->Lock());
  EXPECT_TRUE(event->Lock(0));
  EXPECT_TRUE(event->Lock(60000));
  event->Unlock();
  EXPECT_TRUE(event->Lock(0));
  EXPECT_TRUE(watch.End());
}

TEST(VSyncEvent, UnlockWakesEveryWaitingThread) {
  // Each waiter holds its own reference and drops it once woken; the
  // creator's reference goes right after the unlock.
  VSyncEvent* event = new VSyncEvent;
  std::atomic<int> woken{0};
  std::vector<std::atomic<pid_t>> ids(4);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    event->Retain();
    waiters.emplace_back([event, i, &woken, &ids] {
      ids[static_cast<size_t>(i)].store(ThreadID());
      // A limit no passing run comes near: only the unlock ends the wait.
      bool unlocked = (i % 2 == 0) ? event->Lock() : event->Lock(60000);
      if (unlocked) ++woken;
      event->Release();
    });
  }
  for (const std::atomic<pid_t>& id : ids) EXPECT_TRUE(EventuallyAsleep(id));
  EXPECT_EQ(woken, 0);
  event->Unlock();
  event->Release();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 4);
}

}  // namespace
}  // namespace qorv
