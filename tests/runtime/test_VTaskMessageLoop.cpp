// The task side of messaging: waiting for and executing messages, idle
// passes and idlers, and the delayed messages of the task manager.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/IMessageable.h"
#include "runtime/VMessage.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "tests/runtime/MessagingTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::MessageLoop;
using testing::Ordered;
using testing::Probe;
using testing::Target;
using Clock = std::chrono::steady_clock;

// Moves the toolbox's clocks instead of waiting.
class VTaskMessageLoop : public ::testing::Test {
 protected:
  void SetUp() override { VSystem::SetClockOffsetForTests(0); }
  void TearDown() override {
    VSystem::FreezeClocksForTests(false);
    VSystem::SetClockOffsetForTests(0);
    VTask::ExecuteMessages(false);
    EXPECT_EQ(VTaskMgr::GetTaskCount(false), 1);
  }

  void AdvanceMs(int64_t inMilliseconds) {
    fOffset += inMilliseconds;
    VSystem::SetClockOffsetForTests(fOffset);
  }
  // Holds the clocks still, so that only AdvanceMs moves them however long
  // a loaded machine takes between two steps.
  static void Freeze() { VSystem::FreezeClocksForTests(true); }
  // Brings the tick clock to inMsBeforeWrap milliseconds before it wraps,
  // and holds it there.
  void NearTickWrap(int64_t inMsBeforeWrap) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nowMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // The first millisecond whose tick count is 2^32.
    const int64_t wrapMs = ((int64_t{1} << 32) * 1000 + 59) / 60;
    fOffset = wrapMs - inMsBeforeWrap - nowMs;
    VSystem::SetClockOffsetForTests(fOffset);
    // Held at a reading past nowMs: still in the tick the offset aimed at.
    Freeze();
  }
  // Fires the due delayed messages and runs those for the main task.
  static void FireDue() {
    VTaskMgr::_CheckDelayedMessages();
    VTask::ExecuteMessages(false);
  }

  int64_t fOffset = 0;
};

// ------------------------------------------------------------------ waiting

// The wait's limit outlasts the test's patience; its time is moved on by
// the toolbox's clock, not waited for.
TEST_F(VTaskMessageLoop, AWaitRunsTheMessagesThatComeAndEndsAtItsTime) {
  bool elapsed = false;
  VTask::WaitAndExecuteMessages(0, &elapsed);
  EXPECT_TRUE(elapsed);

  VTask* main = VTask::GetCurrent();
  Target here;
  VRefPtr<Probe> first = AdoptRef(new Probe);
  VRefPtr<Probe> nudge = AdoptRef(new Probe);
  std::thread poster([&] {
    auto waiting = [&] { return main->GetWaitingReason() == eWaitingForMessage; };
    // A message before the end runs, and the wait goes on.
    if (!Eventually(waiting)) return;
    first->PostTo(&here);
    if (!Eventually([&] { return first->Answered() && waiting(); })) return;
    // Its time up, the wait ends: at once with a message that comes, or
    // when it next looks at the clock.
    AdvanceMs(testing::kBeyondPatienceMs);
    nudge->PostTo(&here);
  });
  elapsed = false;
  VTask::WaitAndExecuteMessages(testing::kBeyondPatienceMs, &elapsed);
  poster.join();
  EXPECT_TRUE(elapsed);
  EXPECT_TRUE(first->Answered());
}

// What ends the toolbox's own waits (a death, a reply) is no wake-up of
// the task: it never cuts a later wait short.
TEST_F(VTaskMessageLoop, AWaitAfterWaitingForADeathOrAReplyRunsItsTime) {
  MessageLoop loop;
  Target onLoop(loop.Task());
  for (int i = 0; i < 20; ++i) {
    VRefPtr<VTask> task = AdoptRef(new VTask(0, eTaskStylePreemptive, [] {}));
    ASSERT_TRUE(task->Run());
    ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
    VRefPtr<Probe> message = AdoptRef(new Probe);
    ASSERT_TRUE(message->PostToAndWaitExecutingMessages(&onLoop, 10000));
    bool elapsed = false;
    VTask::WaitAndExecuteMessages(3, &elapsed);
    EXPECT_TRUE(elapsed) << i;
  }
  VTaskMgr::PurgeDeadTasks();
}

// The wait's limit outlasts the test's patience: a wait that ends was woken.
TEST_F(VTaskMessageLoop, AWakeUpOfTheTaskEndsItsWait) {
  VTask* main = VTask::GetCurrent();
  auto wakeWhenWaiting = [main] {
    return std::thread([main] {
      Eventually([main] { return main->GetWaitingReason() == eWaitingForMessage; });
      main->SetMessageQueueEvent();
    });
  };
  std::thread waker = wakeWhenWaiting();
  bool elapsed = true;
  VTask::WaitAndExecuteMessages(testing::kBeyondPatienceMs, &elapsed);
  waker.join();
  EXPECT_FALSE(elapsed);

  // And the wait without limit.
  std::thread again = wakeWhenWaiting();
  VTask::WaitAndExecuteMessages();
  again.join();
}

TEST_F(VTaskMessageLoop, ADyingTaskStopsWaiting) {
  std::atomic<int> result{-1};
  VRefPtr<VTask> task = AdoptRef(new VTask(0, eTaskStylePreemptive, [&] {
    bool elapsed = true;
    VTask::WaitAndExecuteMessages(10000, &elapsed);
    result.store(elapsed ? 1 : 0);
    // Dying already, it does not wait at all.
    VTask::WaitAndExecuteMessages(10000, &elapsed);
    if (elapsed) result.store(2);
  }));
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(Eventually([&] { return task->GetWaitingReason() == eWaitingForMessage; }));
  task->Kill();
  // A message is enough to make the task look at its state.
  VRefPtr<Probe> message = AdoptRef(new Probe);
  message->PostTo(task.Get());
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_EQ(result.load(), 0);
  VTaskMgr::PurgeDeadTasks();
}

TEST_F(VTaskMessageLoop, AThreadThatIsNoTaskHasNoMessagesToWaitFor) {
  std::thread([] {
    EXPECT_FALSE(VTask::ExecuteMessages(true));
    EXPECT_FALSE(VTask::ExecuteMessagesWithTimeout(1000, true));
    EXPECT_EQ(VTask::RetainMessageWithTimeout(1000), nullptr);
    bool elapsed = true;
    VTask::WaitAndExecuteMessages(1000, &elapsed);
    EXPECT_FALSE(elapsed);
    VTask::WaitAndExecuteMessages();
  }).join();
}

TEST_F(VTaskMessageLoop, ATaskThatDoesNotLookAtItsMessagesForASecondIsNotResponding) {
  Freeze();
  VTask* main = VTask::GetCurrent();
  VTask::ExecuteMessages(false);
  EXPECT_TRUE(main->IsResponding());
  AdvanceMs(1000);
  EXPECT_FALSE(main->IsResponding());
  VTask::ExecuteMessages(false);
  EXPECT_TRUE(main->IsResponding());
}

TEST_F(VTaskMessageLoop, TheQueueStampChangesWithEveryMessage) {
  VTask* main = VTask::GetCurrent();
  const uint32_t before = main->GetMessageQueueStamp();
  Target here;
  VRefPtr<Probe> message = AdoptRef(new Probe);
  ASSERT_TRUE(message->PostTo(&here));
  EXPECT_NE(main->GetMessageQueueStamp(), before);
  VTask::ExecuteMessages(false);
  VRefPtr<VTask> fresh = AdoptRef(new VTask(0, eTaskStylePreemptive, [] {}));
  EXPECT_EQ(fresh->GetMessageQueueStamp(), 0u);
}

// ------------------------------------------------------------------ idle passes

class Idler : public IIdleable {
 public:
  explicit Idler(std::vector<int>* inCalls = nullptr, int inName = 0) : fCalls(inCalls), fName(inName) {}
  ~Idler() override { StopIdling(); }
  void DoIdle() override {
    fCount.fetch_add(1);
    if (fCalls != nullptr) fCalls->push_back(fName);
    if (fOnIdle) fOnIdle();
  }
  std::atomic<int> fCount{0};
  std::vector<int>* fCalls;
  int fName;
  std::function<void()> fOnIdle;
};

TEST_F(VTaskMessageLoop, AnIdlePassRunsTheIdlersOncePerTickInTheirOrder) {
  std::vector<int> calls;
  Idler first(&calls, 1);
  Idler second(&calls, 2);
  first.StartIdling();
  second.StartIdling();
  first.StartIdling();  // listed once
  Freeze();
  AdvanceMs(100);
  EXPECT_FALSE(VTask::ExecuteMessages(true));
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  // Not again within the same tick.
  EXPECT_FALSE(VTask::ExecuteMessages(true));
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  // Without idle, none.
  AdvanceMs(100);
  VTask::ExecuteMessages(false);
  EXPECT_EQ(calls.size(), 2u);
  // A stopped idler is skipped.
  first.StopIdling();
  EXPECT_FALSE(first.IsIdling());
  VTask::ExecuteMessages(true);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
  // An idler that does not idle is not called even when asked.
  const int firstCalls = first.fCount.load();
  first.Idle();
  EXPECT_EQ(first.fCount.load(), firstCalls);
}

TEST_F(VTaskMessageLoop, ChangingTheIdlersDuringAPassEndsIt) {
  std::vector<int> calls;
  Idler first(&calls, 1);
  Idler second(&calls, 2);
  Idler third(&calls, 3);
  first.StartIdling();
  second.StartIdling();
  third.StartIdling();
  first.fOnIdle = [&] { second.StopIdling(); };
  AdvanceMs(100);
  VTask::ExecuteMessages(true);
  EXPECT_EQ(calls, (std::vector<int>{1}));
  AdvanceMs(100);
  VTask::ExecuteMessages(true);
  EXPECT_EQ(calls, (std::vector<int>{1, 1, 3}));
  // An idler may stop itself, and go, from its own DoIdle.
  class Gone : public IIdleable {
   public:
    explicit Gone(std::vector<int>* inCalls) : fCalls(inCalls) {}
    void DoIdle() override {
      fCalls->push_back(4);
      delete this;
    }
    std::vector<int>* fCalls;
  };
  (new Gone(&calls))->StartIdling();
  first.fOnIdle = nullptr;
  AdvanceMs(100);
  VTask::ExecuteMessages(true);
  EXPECT_EQ(calls, (std::vector<int>{1, 1, 3, 1, 3, 4}));
}

// Idlers stopped by another task while the pass is inside one of them:
// StopIdling returns only once the pass no longer calls that idler, so that
// it may be destroyed at once; the pass never reaches a destroyed one.
TEST_F(VTaskMessageLoop, AnIdlerStoppedFromAnotherTaskIsNeverCalledAfterwards) {
  std::atomic<bool> inside{false};
  std::atomic<bool> gate{false};
  auto slow = std::make_unique<Idler>();
  slow->fOnIdle = [&] {
    inside.store(true);
    while (!gate.load()) std::this_thread::sleep_for(200us);
    std::this_thread::sleep_for(5ms);
    inside.store(false);
  };
  auto next = std::make_unique<Idler>();
  std::atomic<bool> stop{false};
  VRefPtr<VTask> task = AdoptRef(new VTask(0, eTaskStylePreemptive, [&] {
    slow->StartIdling();
    next->StartIdling();
    while (!stop.load()) {
      VTask::GetCurrent()->CallIdlers();
      std::this_thread::sleep_for(100us);
    }
  }));
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  // The pass is inside the first idler: the second goes.
  next->StopIdling();
  next.reset();
  // The first is stopped while it runs: the stop waits for its end.
  std::atomic<pid_t> stopping{0};
  std::thread opener([&] {
    testing::EventuallyAsleep(stopping);
    gate.store(true);
  });
  stopping.store(testing::ThreadID());
  slow->StopIdling();
  EXPECT_FALSE(inside.load());
  const int calls = slow->fCount.load();
  slow.reset();
  opener.join();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(calls, 1);
  stop.store(true);
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  VTaskMgr::PurgeDeadTasks();
}

TEST_F(VTaskMessageLoop, ATaskIdlesWithItsOwnIdleWorkToo) {
  class IdleTask : public VTask {
   public:
    IdleTask()
        : VTask(0, eTaskStylePreemptive, [this] {
            while (!IsDying()) VTask::WaitAndExecuteMessages(20, nullptr);
          }) {}
    void DoIdle() override { fIdles.fetch_add(1); }
    std::atomic<int> fIdles{0};
  };
  VRefPtr<IdleTask> task = AdoptRef(new IdleTask);
  ASSERT_TRUE(task->Run());
  // Passes come once a tick passes without messages: real time here.
  EXPECT_TRUE(Eventually([&] { return task->fIdles.load() >= 2; }));
  task->Kill();
  task->SetMessageQueueEvent();
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  VTaskMgr::PurgeDeadTasks();
}

TEST_F(VTaskMessageLoop, AnIdleMessageIdlesEvery16MsUntilItsIdleableStops) {
  Freeze();
  Idler idler;
  idler.StartIdling(nullptr);  // idling, on no task's passes
  EXPECT_TRUE(idler.IsIdling());
  VRefPtr<XIdleMessage> message = AdoptRef(new XIdleMessage(&idler));
  ASSERT_TRUE(message->PostTo(VTask::GetCurrent()));
  VTask::ExecuteMessages(false);
  EXPECT_EQ(idler.fCount.load(), 1);
  // It posted its successor 16 ms (one tick) later.
  EXPECT_EQ(VTaskMgr::CountMessagesFor(VTask::GetCurrent()), 1u);
  AdvanceMs(40);
  FireDue();
  EXPECT_EQ(idler.fCount.load(), 2);
  idler.StopIdling();
  AdvanceMs(40);
  FireDue();
  EXPECT_EQ(idler.fCount.load(), 2);
  EXPECT_EQ(VTaskMgr::CountMessagesFor(VTask::GetCurrent()), 0u);
}

TEST_F(VTaskMessageLoop, AnIdleMessageOutlivingItsIdleableCallsNothing) {
  auto idler = std::make_unique<Idler>();
  idler->StartIdling(nullptr);
  VRefPtr<XIdleMessage> message = AdoptRef(new XIdleMessage(idler.get()));
  ASSERT_TRUE(message->PostTo(VTask::GetCurrent()));
  idler.reset();
  VTask::ExecuteMessages(false);
  EXPECT_TRUE(message->Answered());
  EXPECT_EQ(VTaskMgr::CountMessagesFor(VTask::GetCurrent()), 0u);
}

// ------------------------------------------------------------------ delayed messages

TEST_F(VTaskMessageLoop, ADelayedMessageFiresAtTheFirstPassOnceItsTickHasPassed) {
  Target here;
  struct Case {
    int32_t delay;
    int64_t notYet;  // ms after which it has not fired
    int64_t fired;   // ms after which it has
  } cases[] = {{10, 0, 17}, {1000, 1000, 1017}, {-1000, -1, 0}, {INT32_MAX, 86400 * 1000, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    // At the start of a tick, so that the tick of registration is known.
    NearTickWrap(1000000);
    VRefPtr<Probe> message = AdoptRef(new Probe);
    ASSERT_TRUE(message->PostTo(&here, false, c.delay));
    EXPECT_EQ(VTaskMgr::CountMessagesFor(&here), 1u);
    if (c.notYet >= 0) {
      AdvanceMs(c.notYet);
      FireDue();
      EXPECT_FALSE(message->Answered());
    }
    if (c.fired >= 0) {
      AdvanceMs(c.fired - std::max<int64_t>(c.notYet, 0));
      FireDue();
      EXPECT_TRUE(message->Answered());
    }
    VTaskMgr::CancelMessages(&here);
  }
}

TEST_F(VTaskMessageLoop, DelayedMessagesDueTogetherFireInTheirOrder) {
  Freeze();
  std::vector<int> order;
  Target here;
  for (int i = 0; i < 4; ++i) {
    VRefPtr<Ordered> message = AdoptRef(new Ordered(&order, i));
    ASSERT_TRUE(message->PostTo(&here, false, i % 2 == 0 ? 50 : -50));
  }
  AdvanceMs(100);
  FireDue();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(VTaskMgr::RegisterDelayedMessage(nullptr, 10));
}

TEST_F(VTaskMessageLoop, DueTimesAcrossTheWrapOfTheTickClockKeepTheirOrder) {
  Target here;
  NearTickWrap(50);
  VRefPtr<Probe> afterWrap = AdoptRef(new Probe);
  VRefPtr<Probe> beforeWrap = AdoptRef(new Probe);
  ASSERT_TRUE(afterWrap->PostTo(&here, false, 200));
  ASSERT_TRUE(beforeWrap->PostTo(&here, false, 17));
  // The due tick beyond the wrap is a small number: still in the future.
  FireDue();
  EXPECT_FALSE(afterWrap->Answered());
  EXPECT_FALSE(beforeWrap->Answered());
  AdvanceMs(40);
  FireDue();
  EXPECT_TRUE(beforeWrap->Answered());
  EXPECT_FALSE(afterWrap->Answered());
  AdvanceMs(200);
  FireDue();
  EXPECT_TRUE(afterWrap->Answered());
}

TEST_F(VTaskMessageLoop, ADelayedMessageWhoseTaskIsGoneIsDroppedAndFreeAgain) {
  std::atomic<bool> end{false};
  VRefPtr<VTask> task = AdoptRef(new VTask(0, eTaskStylePreemptive, [&] {
    while (!end.load()) std::this_thread::sleep_for(200us);
  }));
  Target target(task.Get());
  ASSERT_TRUE(task->Run());
  VRefPtr<Probe> message = AdoptRef(new Probe);
  const bool posted = message->PostTo(&target, false, 10);
  end.store(true);
  ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  ASSERT_TRUE(posted);
  AdvanceMs(100);
  FireDue();
  EXPECT_FALSE(message->Answered());
  EXPECT_FALSE(message->Aborted());
  EXPECT_FALSE(message->IsInFlight());
  VTaskMgr::PurgeDeadTasks();
}

TEST_F(VTaskMessageLoop, ADelayedMessageAbsorbedWhenItComesDueIsFreeAgain) {
  Freeze();
  Target here;
  VRefPtr<Probe> queued = AdoptRef(new Probe(9, true));
  VRefPtr<Probe> delayed = AdoptRef(new Probe(9, true));
  ASSERT_TRUE(delayed->PostTo(&here, false, 10));
  ASSERT_TRUE(queued->PostTo(&here));
  AdvanceMs(100);
  VTaskMgr::_CheckDelayedMessages();
  EXPECT_FALSE(delayed->IsInFlight());
  VTask::ExecuteMessages(false);
  EXPECT_EQ(queued->fRuns.load(), 1);
  EXPECT_EQ(delayed->fRuns.load(), 0);
  // It can be posted again.
  ASSERT_TRUE(delayed->PostTo(&here));
  VTask::ExecuteMessages(false);
  EXPECT_EQ(delayed->fRuns.load(), 1);
}

TEST_F(VTaskMessageLoop, TheManagersEndReleasesTheDelayedMessagesThatNeverCameDue) {
  testing::ExpectChildPasses([] {
    testing::Checks check;
    Target here;
    VRefPtr<Probe> message = AdoptRef(new Probe);
    check(message->PostTo(&here, false, 60000));
    check(message->GetRefCount() == 2);
    VTaskMgr::DeInit();
    check(message->Aborted());
    check(message->GetRefCount() == 1);
    return check.Result();
  });
}

TEST_F(VTaskMessageLoop, DelayedMessagesFireFromTheIdlePassesOfAnyTask) {
  MessageLoop loop;
  Target onLoop(loop.Task());
  VRefPtr<Probe> message = AdoptRef(new Probe);
  ASSERT_TRUE(message->PostTo(&onLoop, false, 20));
  // The main task's idle pass (in real time) hands it to the loop's task.
  VTask::WaitAndExecuteMessages(60, nullptr);
  EXPECT_TRUE(Eventually([&] { return message->Answered(); }));
  EXPECT_EQ(message->fRanOn.load(), loop.Task());
}

// ------------------------------------------------------------------ stress

// Several tasks at once post delayed messages (some already due, some
// absorbing their like when they come due), cancel some, post again the
// messages that ran, and start, move and stop idlers on other tasks, while
// the idle passes of those tasks call the idlers and fire the delayed
// messages. Every message ends once; no idler is called after its stop.
TEST_F(VTaskMessageLoop, ManyTasksDelayRePostCancelAndIdleAtOnce) {
  constexpr int kServers = 3;
  constexpr int kDrivers = 4;
  constexpr int kRounds = 30;
  constexpr int32_t kDelays[] = {-50, 17, 40, 90};

  // Servers idle whenever no message waits; the clock runs fast, so that
  // their idle passes come often and the delays pass soon.
  std::atomic<bool> stopServers{false};
  std::vector<VRefPtr<VTask>> servers;
  std::vector<std::unique_ptr<Target>> kept;
  std::vector<std::unique_ptr<Target>> doomed;  // their messages get cancelled
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(AdoptRef(new VTask(0, eTaskStylePreemptive, [&] {
      while (!stopServers.load()) VTask::ExecuteMessagesWithTimeout(1, true);
    })));
    kept.push_back(std::make_unique<Target>(servers.back().Get()));
    doomed.push_back(std::make_unique<Target>(servers.back().Get()));
    ASSERT_TRUE(servers.back()->Run());
  }
  std::atomic<bool> stopClock{false};
  std::thread clock([&, offset = fOffset]() mutable {
    while (!stopClock.load()) {
      offset += 10;
      VSystem::SetClockOffsetForTests(offset);
      std::this_thread::sleep_for(200us);
    }
  });

  struct Sent {
    VRefPtr<Probe> message;
    Target* target;
    bool coalesces;
  };
  // Tells calls that come after its stop.
  class StoppedIdler : public Idler {
   public:
    void DoIdle() override {
      if (fStopped.load()) fLate.fetch_add(1);
      Idler::DoIdle();
    }
    std::atomic<bool> fStopped{true};
    std::atomic<int> fLate{0};
  };
  std::vector<std::vector<Sent>> sent(kDrivers);
  std::vector<VRefPtr<Probe>> bouncers;
  std::vector<std::unique_ptr<Idler>> moving;
  std::vector<std::unique_ptr<StoppedIdler>> stopping;
  for (int d = 0; d < kDrivers; ++d) {
    bouncers.push_back(AdoptRef(new Probe));
    moving.push_back(std::make_unique<Idler>());
    stopping.push_back(std::make_unique<StoppedIdler>());
  }

  testing::RunOnTasks(kDrivers, [&](int d) {
    std::vector<Sent>& mine = sent[static_cast<size_t>(d)];
    auto post = [&](Target* inTarget, VRefPtr<Probe> inMessage, int32_t inDelay, bool inCoalesces) {
      EXPECT_TRUE(inMessage->PostTo(inTarget, false, inDelay));
      mine.push_back({inMessage, inTarget, inCoalesces});
    };
    Probe& bouncer = *bouncers[static_cast<size_t>(d)];
    Idler& mover = *moving[static_cast<size_t>(d)];
    StoppedIdler& stopper = *stopping[static_cast<size_t>(d)];
    for (int round = 0; round < kRounds; ++round) {
      const size_t k = static_cast<size_t>((d + round) % kServers);
      const int32_t delay = kDelays[round % 4];
      post(kept[k].get(), AdoptRef(new Probe), delay, false);
      post(doomed[k].get(), AdoptRef(new Probe), 150 + delay, false);
      // Due together: when the first still waits in the queue as the second
      // comes, it absorbs it.
      Target* pairTarget = round % 2 == 0 ? kept[k].get() : doomed[k].get();
      const uint32_t signature = 7 + static_cast<uint32_t>(k);
      post(pairTarget, AdoptRef(new Probe(signature, true)), -20, true);
      post(pairTarget, AdoptRef(new Probe(signature, true)), -20, true);
      if (round % 3 == 2) VTaskMgr::CancelMessages(doomed[(k + 1) % kServers].get());

      // The same message again, once it ran, delayed or not.
      if (round > 0) {
        EXPECT_TRUE(Eventually([&] { return bouncer.Answered(); }));
      }
      EXPECT_TRUE(bouncer.PostTo(kept[(k + 1) % kServers].get(), false, round % 3 == 0 ? 0 : delay));

      // An idler moves to another task and is called there; another stops
      // and starts again.
      const int calls = mover.fCount.load();
      mover.StartIdling(servers[k].Get());
      EXPECT_TRUE(Eventually([&] { return mover.fCount.load() > calls; }));
      if (round % 2 == 0) {
        stopper.fStopped.store(false);
        stopper.StartIdling(servers[(k + 2) % kServers].Get());
      } else {
        stopper.StopIdling();
        stopper.fStopped.store(true);
      }
    }
    EXPECT_TRUE(Eventually([&] { return bouncer.Answered(); }));
    stopper.StopIdling();
    stopper.fStopped.store(true);
  });

  // The delayed messages left come due and run.
  auto pending = [&] {
    size_t count = 0;
    for (int i = 0; i < kServers; ++i)
      count += VTaskMgr::CountMessagesFor(kept[static_cast<size_t>(i)].get()) +
               VTaskMgr::CountMessagesFor(doomed[static_cast<size_t>(i)].get());
    return count;
  };
  EXPECT_TRUE(Eventually([&] { return pending() == 0; }));
  for (auto& idler : moving) idler->StopIdling();
  stopServers.store(true);
  for (auto& server : servers) EXPECT_TRUE(server->WaitForDeath(INT32_MAX));
  stopClock.store(true);
  clock.join();
  VTaskMgr::PurgeDeadTasks();

  std::map<Target*, int> runs;
  for (auto& mine : sent) {
    for (const Sent& s : mine) {
      const Probe& message = *s.message;
      EXPECT_FALSE(message.IsInFlight());
      EXPECT_FALSE(message.Answered() && message.Aborted());
      EXPECT_EQ(message.fRuns.load(), message.Answered() ? 1 : 0);
      const bool isDoomed = std::any_of(doomed.begin(), doomed.end(), [&](auto& t) { return t.get() == s.target; });
      // Only cancelling aborts; only absorbing leaves a message unrun.
      if (!isDoomed) {
        EXPECT_FALSE(message.Aborted());
      }
      if (!s.coalesces) {
        EXPECT_TRUE(message.Answered() || message.Aborted());
      }
      runs[s.target] += message.fRuns.load();
    }
  }
  for (int d = 0; d < kDrivers; ++d) {
    EXPECT_EQ(bouncers[static_cast<size_t>(d)]->fRuns.load(), kRounds);
    EXPECT_EQ(stopping[static_cast<size_t>(d)]->fLate.load(), 0);
    // Each round's bounce went to the task after that round's.
    for (int round = 0; round < kRounds; ++round) runs[kept[static_cast<size_t>((d + round + 1) % kServers)].get()] += 1;
  }
  // Each run reached its target once.
  for (int i = 0; i < kServers; ++i) {
    EXPECT_EQ(kept[static_cast<size_t>(i)]->fCount.load(), runs[kept[static_cast<size_t>(i)].get()]);
    EXPECT_EQ(doomed[static_cast<size_t>(i)]->fCount.load(), runs[doomed[static_cast<size_t>(i)].get()]);
  }
}

}  // namespace
}  // namespace qorv
