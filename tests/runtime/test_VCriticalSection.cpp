#include "runtime/VCriticalSection.h"

#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include "memory_strings/VString.h"
#include "runtime/IFiberScheduler.h"
#include "runtime/SpinLock.h"
#include "runtime/VTask.h"
#include "tests/WaitSupport.h"
#include "tests/runtime/TaskTestSupport.h"

namespace qorv {

// Looks inside a lock and acts under a given task id.
class VCriticalSectionTester {
 public:
  explicit VCriticalSectionTester(VCriticalSection& inLock) : fLock(inLock) {}

  // Tasks inside the waiting part of Lock.
  int32_t Waiters() { return fLock.fWaiters.load(); }
  // Only while the lock is free or held by the calling thread.
  int32_t UseCount() { return fLock.fUseCount; }
  VTaskID Owner() { return fLock.fOwner.load(); }
  // Times the calling thread went to sleep in Lock.
  static uint32_t SleepsOfThisThread() { return VCriticalSection::_SleepsOfCallingThread(); }

  bool LockAs(VTaskID inID) { return fLock._Lock(inID); }
  bool TryToLockAs(VTaskID inID) { return fLock._TryToLock(inID); }
  bool UnlockAs(VTaskID inID) { return fLock._Unlock(inID); }

  // Wakes every thread asleep on the lock, as no release ever should: for a
  // test that found some asleep for good and must end.
  void WakeEveryone() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&fLock.fState), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }

  // Waits, by polling, until inID holds the lock.
  bool AwaitOwner(VTaskID inID) {
    return testing::Eventually([&] { return Owner() == inID; });
  }

  // Waits, by polling, until inCount tasks wait for the lock.
  bool AwaitWaiters(int32_t inCount) {
    return testing::Eventually([&] { return Waiters() == inCount; });
  }

 private:
  VCriticalSection& fLock;
};

namespace {

using namespace std::chrono_literals;

bool TryFromAnotherThread(VCriticalSection& inLock) {
  bool got = false;
  std::thread([&] {
    got = inLock.TryToLock();
    if (got) inLock.Unlock();
  }).join();
  return got;
}

TEST(VCriticalSection, IsFreedOnlyByAsManyUnlocksAsTakings) {
  VCriticalSection lock;
  VCriticalSectionTester look(lock);
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.TryToLock());
  EXPECT_EQ(look.UseCount(), 3);
  EXPECT_EQ(look.Owner(), VTaskMgr::GetCurrentTaskID());
  for (int left = 2; left >= 0; --left) {
    // Another thread is refused at once and changes nothing.
    EXPECT_FALSE(TryFromAnotherThread(lock)) << left;
    EXPECT_EQ(look.UseCount(), left + 1);
    EXPECT_TRUE(lock.Unlock());
  }
  EXPECT_EQ(look.Owner(), 0);
  EXPECT_TRUE(TryFromAnotherThread(lock));
  // Nobody ever waited.
  EXPECT_EQ(look.Waiters(), 0);
}

TEST(VCriticalSection, AStrayUnlockChangesNothing) {
  VCriticalSection lock;
  VCriticalSectionTester look(lock);
  // On a free lock: refused, the count does not go below 0.
  EXPECT_FALSE(lock.Unlock());
  EXPECT_EQ(look.UseCount(), 0);
  ASSERT_TRUE(lock.Lock());
  // From a task that does not hold it: refused, the owner keeps it.
  bool otherUnlocked = true;
  std::thread([&] { otherUnlocked = lock.Unlock(); }).join();
  EXPECT_FALSE(otherUnlocked);
  EXPECT_EQ(look.Owner(), VTaskMgr::GetCurrentTaskID());
  EXPECT_EQ(look.UseCount(), 1);
  EXPECT_FALSE(TryFromAnotherThread(lock));
  EXPECT_TRUE(lock.Unlock());
  EXPECT_FALSE(lock.Unlock());
  EXPECT_TRUE(TryFromAnotherThread(lock));
}

TEST(VCriticalSection, ACallerWithoutTaskIdIsRefused) {
  // 0 means "free": owning under it would let every such caller in.
  VCriticalSection lock;
  VCriticalSectionTester look(lock);
  EXPECT_FALSE(look.LockAs(0));
  EXPECT_FALSE(look.TryToLockAs(0));
  EXPECT_EQ(look.UseCount(), 0);
  EXPECT_TRUE(TryFromAnotherThread(lock));
  ASSERT_TRUE(look.LockAs(7));
  EXPECT_FALSE(look.UnlockAs(0));
  EXPECT_EQ(look.Owner(), 7);
  // Ownership is by id, not by thread.
  EXPECT_FALSE(look.TryToLockAs(8));
  EXPECT_TRUE(look.TryToLockAs(7));
  EXPECT_TRUE(look.UnlockAs(7));
  EXPECT_TRUE(look.UnlockAs(7));
  EXPECT_EQ(look.Owner(), 0);
}

TEST(VCriticalSection, EveryLivingThreadOwnsUnderAnIdOfItsOwn) {
  // Threads that live at the same time never share an owner id, nor use
  // the one that means "free": a lock held by one is refused to all others.
  constexpr int kThreads = 16;
  VCriticalSection lock;
  ASSERT_TRUE(lock.Lock());
  std::vector<VTaskID> ids(kThreads, 0);
  std::vector<char> refused(kThreads, 0);
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ids[t] = VTaskMgr::GetCurrentTaskID();
      refused[t] = !lock.TryToLock();
      // Nobody leaves before all have taken their id.
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
    });
  }
  for (std::thread& thread : threads) thread.join();
  lock.Unlock();
  ids.push_back(VTaskMgr::GetCurrentTaskID());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
  EXPECT_EQ(std::count(refused.begin(), refused.end(), 1), kThreads);
}

TEST(VCriticalSection, TwoBlockedWaitersWakeAndTakeItOneAfterTheOther) {
  VCriticalSection lock;
  VCriticalSectionTester look(lock);
  ASSERT_TRUE(lock.Lock());
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<int> done{0};
  auto waiter = [&] {
    ASSERT_TRUE(lock.Lock());
    int now = inside.fetch_add(1) + 1;
    if (now > mostInside) mostInside = now;
    std::this_thread::sleep_for(2ms);
    inside.fetch_sub(1);
    lock.Unlock();
    done.fetch_add(1);
  };
  std::thread first(waiter);
  std::thread second(waiter);
  ASSERT_TRUE(look.AwaitWaiters(2));
  EXPECT_EQ(done.load(), 0);
  lock.Unlock();
  first.join();
  second.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(mostInside.load(), 1);
  EXPECT_EQ(look.Waiters(), 0);
  EXPECT_EQ(look.Owner(), 0);
}

TEST(VCriticalSection, AReleaseWakesTheFirstWaiterOnly) {
  // Waking every waiter would have all but one fight for nothing and sleep
  // again.
  VCriticalSection lock;
  VCriticalSectionTester look(lock);
  ASSERT_TRUE(lock.Lock());
  constexpr int kWaiters = 3;
  std::atomic<int> released{0};
  std::atomic<uint32_t> sleeps{0};
  std::vector<std::thread> waiters;
  std::vector<VTaskID> arrivals;
  for (int i = 0; i < kWaiters; ++i) {
    std::atomic<VTaskID> id{0};
    std::atomic<pid_t> thread{0};
    waiters.emplace_back([&, i] {
      id = VTaskMgr::GetCurrentTaskID();
      const uint32_t sleptBefore = VCriticalSectionTester::SleepsOfThisThread();
      thread = testing::ThreadID();
      ASSERT_TRUE(lock.Lock());
      sleeps.fetch_add(VCriticalSectionTester::SleepsOfThisThread() - sleptBefore);
      // Each holds the lock until the test lets it go.
      while (released.load() <= i) std::this_thread::yield();
      lock.Unlock();
    });
    // One after the other, each asleep before the next comes, so that the
    // order in which they wait is known.
    ASSERT_TRUE(look.AwaitWaiters(i + 1));
    ASSERT_TRUE(testing::EventuallyAsleep(thread));
    arrivals.push_back(id.load());
  }
  lock.Unlock();
  for (int i = 0; i < kWaiters; ++i) {
    // The first to wait has the lock; the others wait on.
    EXPECT_TRUE(look.AwaitOwner(arrivals[static_cast<size_t>(i)])) << i;
    EXPECT_TRUE(look.AwaitWaiters(kWaiters - i - 1)) << i;
    released.store(i + 1);
  }
  released.store(kWaiters);
  for (std::thread& waiter : waiters) waiter.join();
  // Each slept once: none was woken for a release that another took.
  EXPECT_EQ(sleeps.load(), static_cast<uint32_t>(kWaiters));
  EXPECT_EQ(look.Owner(), 0);
}

TEST(VCriticalSection, DestroyingAHeldLockReleasesItsWaitersWithoutTheLock) {
  auto lock = std::make_unique<VCriticalSection>();
  ASSERT_TRUE(lock->Lock());
  ASSERT_TRUE(lock->Lock());
  std::atomic<int> answers{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, raw = lock.get()] {
      if (raw->Lock()) taken.fetch_add(1);
      answers.fetch_add(1);
    });
  }
  ASSERT_TRUE(VCriticalSectionTester(*lock).AwaitWaiters(3));
  // The destructor returns only once every waiter has left the lock: the
  // memory is freed right away (the address checker watches it).
  lock.reset();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(answers.load(), 3);
  EXPECT_EQ(taken.load(), 0);
}

TEST(VCriticalSection, StLockerHoldsForTheScope) {
  VCriticalSection lock;
  {
    StLocker<VCriticalSection> locker(&lock);
    EXPECT_FALSE(TryFromAnotherThread(lock));
    StLocker<VCriticalSection> again(&lock);
    StLocker<VCriticalSection> none(nullptr);
  }
  EXPECT_TRUE(TryFromAnotherThread(lock));
}

class SpinSettingsScope {
 public:
  SpinSettingsScope(const char* inMode, bool inYieldAfterCheckEvent) {
    VString mode(inMode);
    SpinLock::ApplySettings(&mode, nullptr, &inYieldAfterCheckEvent);
  }
  ~SpinSettingsScope() {
    VString mode("maxSpinsThenLoopYields");
    bool yield = false;
    SpinLock::ApplySettings(&mode, nullptr, &yield);
  }
};

TEST(VCriticalSection, CountsExactlyUnderContention) {
  struct Case {
    int fThreads;
    const char* fMode;
    bool fYieldAfterCheckEvent;
  };
  const Case cases[] = {
      {2, "maxSpinsThenLoopYields", false}, {4, "maxSpinsThenLoopYields", false},
      {8, "maxSpinsThenLoopYields", false}, {8, "maxSpinsThenLoopYields", true},
      {4, "loopMaxSpinsAndYields", true},   {4, "alwaysSleep", false},
  };
  constexpr int kRounds = 3000;
  for (const Case& c : cases) {
    SpinSettingsScope settings(c.fMode, c.fYieldAfterCheckEvent);
    VCriticalSection lock;
    int64_t counter = 0;  // guarded by the lock alone
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.fThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          if (!lock.Lock()) refused.fetch_add(1);
          // Some rounds take it again on top, recursively or by trying.
          if ((i + t) % 7 == 0 && !lock.Lock()) refused.fetch_add(1);
          if ((i + t) % 11 == 0 && !lock.TryToLock()) refused.fetch_add(1);
          counter = counter + 1;
          if ((i + t) % 11 == 0) lock.Unlock();
          if ((i + t) % 7 == 0) lock.Unlock();
          lock.Unlock();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, int64_t{c.fThreads} * kRounds) << c.fThreads << " " << c.fMode;
    EXPECT_EQ(refused.load(), 0);
    VCriticalSectionTester look(lock);
    EXPECT_EQ(look.Owner(), 0);
    EXPECT_EQ(look.Waiters(), 0);
  }
}

TEST(VCriticalSection, LeavesNoWaiterAsleepWhileOthersCountUnderIt) {
  // Holds short and long (yielding inside, so that the others go to sleep),
  // recursion and tries mixed: a release that forgets a sleeper leaves its
  // thread asleep for good, and the watch finds it.
  struct Case {
    int fThreads;
    int fLongHoldEvery;  // rounds; 0: never
    bool fYieldAfterCheckEvent;
  };
  const Case cases[] = {{2, 5, false}, {4, 3, false}, {8, 7, false}, {8, 0, false}, {4, 5, true}};
  constexpr int kRounds = 4000;
  for (const Case& c : cases) {
    SpinSettingsScope settings("maxSpinsThenLoopYields", c.fYieldAfterCheckEvent);
    VCriticalSection lock;
    VCriticalSectionTester look(lock);
    int64_t counter = 0;  // guarded by the lock alone
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int64_t> counted{0};
    std::atomic<int> faults{0};
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    // Rounds done by all: under load they come slowly, after a lost wake-up
    // never again.
    std::atomic<long long> rounds{0};
    testing::StallWatch watch([&] { return rounds.load(); }, [&] {
      stop = true;
      while (finished.load() < c.fThreads) {
        look.WakeEveryone();
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < c.fThreads; ++t) {
      threads.emplace_back([&, t] {
        int64_t mine = 0;
        for (int i = 0; i < kRounds && !stop.load(); ++i, rounds.fetch_add(1)) {
          const int round = i + t;
          // Every third round only tries: refused while another holds it.
          const bool had = round % 3 == 0 ? lock.TryToLock() : lock.Lock();
          if (!had) {
            if (round % 3 != 0) faults.fetch_add(1);
            continue;
          }
          const int now = inside.fetch_add(1) + 1;
          if (now > mostInside.load()) mostInside.store(now);
          // Taken again on top, by both calls: the owner is never refused.
          const int levels = 1 + round % 4;
          for (int level = 1; level < levels; ++level)
            if (!(level % 2 == 0 ? lock.TryToLock() : lock.Lock())) faults.fetch_add(1);
          counter = counter + 1;
          ++mine;
          if (c.fLongHoldEvery != 0 && round % c.fLongHoldEvery == 0) std::this_thread::yield();
          for (int level = 1; level < levels; ++level)
            if (!lock.Unlock()) faults.fetch_add(1);
          inside.fetch_sub(1);
          if (!lock.Unlock()) faults.fetch_add(1);
        }
        counted.fetch_add(mine);
        finished.fetch_add(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(watch.End()) << c.fThreads << " threads: a waiter slept for good";
    EXPECT_EQ(counter, counted.load()) << c.fThreads << " threads";
    EXPECT_EQ(mostInside.load(), 1) << c.fThreads << " threads";
    EXPECT_EQ(faults.load(), 0) << c.fThreads << " threads";
    EXPECT_EQ(look.Owner(), 0) << c.fThreads << " threads";
    EXPECT_EQ(look.Waiters(), 0) << c.fThreads << " threads";
    // Free: a stray release is refused, and anyone may take it.
    EXPECT_FALSE(lock.Unlock()) << c.fThreads << " threads";
    EXPECT_TRUE(TryFromAnotherThread(lock)) << c.fThreads << " threads";
  }
}

// Two fibers on one thread: a fiber that waits hands the baton to the
// other, once per wait.
class BatonScheduler : public VScheduler_void {
 public:
  VTask* fFirst = nullptr;
  VTask* fSecond = nullptr;
  int fWaits = 0;
  void WaitFlag(int*, int) override {
    ++fWaits;
    VTaskMgr::YieldToFiber(VTask::GetCurrent() == fFirst ? fSecond : fFirst);
  }
};

// In a child whose main task is a fiber: a second fiber of the same thread
// waits for the lock the first holds. Put to sleep in the kernel, it would
// put the holder to sleep with it for good.
int WaitForALockOnAFiber() {
  testing::Checks check;
  testing::FiberMainTask fibered;
  VTask* main = fibered.Main();
  check(main != nullptr);
  VRefPtr<BatonScheduler> scheduler = AdoptRef(new BatonScheduler);
  VTaskMgr::SetFiberScheduler(scheduler.Get());

  VCriticalSection lock;
  check(lock.Lock());
  bool taken = false;
  VRefPtr<VTask> waiter = AdoptRef(new VTask(0, eTaskStyleFiber, [&] {
    taken = lock.Lock();
    lock.Unlock();
  }));
  scheduler->fFirst = main;
  scheduler->fSecond = waiter.Get();
  // The waiter runs until it waits, which hands the baton back.
  check(waiter->Run());
  check(!taken);
  check(scheduler->fWaits == 1);
  check(waiter->GetState() == eTaskStateRunning);
  // Another fiber of the thread is told apart from the holder.
  check(VCriticalSectionTester(lock).Owner() == main->GetID());
  check(lock.Unlock());
  VTaskMgr::YieldToFiber(waiter.Get());
  check(taken);
  check(waiter->GetState() == eTaskStateDead);
  check(VCriticalSectionTester(lock).Owner() == 0);
  check(VCriticalSectionTester(lock).Waiters() == 0);

  scheduler->fFirst = scheduler->fSecond = nullptr;
  waiter = nullptr;
  check(VTaskMgr::KillAllTasks(testing::kPatienceMs));
  VTaskMgr::DeInit();
  return check.Result();
}

TEST(VCriticalSection, AFiberWaitsThroughItsSchedulerAndLetsTheHolderRun) {
  testing::ExpectChildPasses([] { return WaitForALockOnAFiber(); });
}

}  // namespace
}  // namespace qorv
