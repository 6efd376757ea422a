/*
 * Exercises tasks and their manager on real threads: how a task is made, run, put to sleep, woken,
 * killed and waited for, and which data, settings and errors are its own. A typical test makes a
 * task with MakeTask, starts it with Run, lets it report through locals captured by reference, and
 * calls WaitForDeath before those locals go out of scope. Tests that stop the manager or change
 * process limits do so in a child process. After each test the fixture checks that the main task
 * alone is left, so a test has to end the tasks it started.
 */
#include "runtime/VTask.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/VProcess.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "platform/PlatformThreads.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VMessage.h"
#include "runtime/VMessageQueue.h"
#include "runtime/VSystem.h"
#include "runtime/VTaskMgr.h"
#include "runtime/mac/XMacTask.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/runtime/MessagingTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/ProcessLimitSupport.h"
#include "tests/WaitSupport.h"
#include "values/VValueBag.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;
using testing::Checks;
using testing::Eventually;
using testing::ExpectChildPasses;
using testing::U;
using Clock = std::chrono::steady_clock;

// A task made from a function, released at the end of the scope.
VRefPtr<VTask> MakeTask(VTask::Function inFunction, size_t inStackSize = 0) {
  // AdoptRef takes over the reference a new task starts with instead of adding one; with an extra
  // reference the task would never be destroyed. A stack size of 0 asks for the manager's default.
  return AdoptRef(new VTask(inStackSize, eTaskStylePreemptive, std::move(inFunction)));
}

// Records on which thread it ran.
class RecordingMessage : public VMessage {
 public:
  void DoExecute() override { fThread.store(platform::GetCurrentThreadID()); }
  std::atomic<pid_t> fThread{0};
};

class VTaskTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every test leaves the main task alone, and no thread behind.
    EXPECT_EQ(VTaskMgr::GetTaskCount(false), 1);
    // The count above passes false, which leaves out dead tasks the registry still holds. The
    // purge drops those too, so the next test does not find them in the registry.
    VTaskMgr::PurgeDeadTasks();
  }
};

// ------------------------------------------------------------------ the manager

TEST_F(VTaskTest, TheMainThreadIsTheRunningMainTask) {
  VTask* main = VTask::GetCurrent();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(VTaskMgr::sInstanceInited.load());
  EXPECT_EQ(main, VTaskMgr::GetMainTask());
  EXPECT_TRUE(main->IsMain());
  EXPECT_TRUE(VTask::IsCurrentMain());
  EXPECT_EQ(main->GetState(), eTaskStateRunning);
  EXPECT_TRUE(main->IsPreemptive());
  // A preemptive task's id is its thread's kernel id.
  EXPECT_EQ(VTaskMgr::GetCurrentTaskID(), getpid());
  // On Linux the first thread's kernel id equals the process id, so this agrees with the check
  // against getpid.
  EXPECT_EQ(main->GetID(), platform::GetCurrentThreadID());
  EXPECT_EQ(main->GetMessagingTask(), main->GetID());
  VRefPtr<VTask> found = VTaskMgr::GetTaskByID(main->GetID());
  EXPECT_EQ(found.Get(), main);
}

TEST_F(VTaskTest, ThreadsThatAreNoTaskKeepOwnNegativeIdsThatNoOneShares) {
  constexpr int kThreads = 16;
  std::vector<VTaskID> ids(kThreads);
  std::atomic<int> unstable{0};
  // Serves two meeting points. At 16 all threads have started and the main thread opens the gate;
  // each thread then adds one more once it has its id, and at 32 they may go on and end.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      EXPECT_EQ(VTask::GetCurrent(), nullptr);
      EXPECT_FALSE(VTask::IsCurrentMain());
      ++ready;
      while (!go.load()) std::this_thread::yield();
      ids[t] = VTaskMgr::GetCurrentTaskID();
      // Every thread lives until all have asked: no id can be reused here.
      ++ready;
      while (ready.load() < 2 * kThreads) std::this_thread::yield();
      for (int i = 0; i < 100; ++i)
        if (VTaskMgr::GetCurrentTaskID() != ids[t]) ++unstable;
    });
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unstable.load(), 0);
  std::set<VTaskID> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  // Threads without a task get ids from kLastForeignThreadID up to -1, which keeps them apart from
  // the positive ids of running tasks and from 0, the id of a task without a thread.
  for (VTaskID id : ids) {
    EXPECT_LT(id, 0);
    EXPECT_GE(id, VTaskMgr::kLastForeignThreadID);
  }
}

TEST_F(VTaskTest, IdsOfThreadsThatEndedAreNeverHandedOutAgain) {
  // One thread after the other: each ends before the next asks.
  std::set<VTaskID> ids;
  // The join before the next start leaves the system free to reuse the ended thread's resources,
  // so eight different ids show that the manager does not derive them from those. It also keeps
  // the unguarded set to one thread at a time.
  for (int i = 0; i < 8; ++i) std::thread([&ids] { ids.insert(VTaskMgr::GetCurrentTaskID()); }).join();
  EXPECT_EQ(ids.size(), 8u);
  for (VTaskID id : ids) EXPECT_TRUE(id < 0 && id >= VTaskMgr::kLastForeignThreadID) << id;

  // A thread that ended holding a lock still holds it: no newcomer comes in
  // under its id.
  VCriticalSection lock;
  VTaskID holder = 0;
  std::thread([&] {
    holder = VTaskMgr::GetCurrentTaskID();
    lock.Lock();
  }).join();
  bool taken = true;
  VTaskID newcomer = 0;
  std::thread([&] {
    newcomer = VTaskMgr::GetCurrentTaskID();
    taken = lock.TryToLock();
  }).join();
  EXPECT_NE(newcomer, holder);
  EXPECT_FALSE(taken);
  // The main task is turned away as well: the lock stays with the ended thread's id, whoever asks.
  EXPECT_FALSE(lock.TryToLock());
}

TEST_F(VTaskTest, NoThreadOwnsALockUnderTheFreeIdBeforeTheManagerStartsOrAfterItStops) {
  // Stopping the manager affects the whole process, so it happens in a child and the other tests
  // keep their manager.
  ExpectChildPasses([] {
    Checks check;
    VTaskMgr::DeInit();
    check(!VTaskMgr::sInstanceInited.load());
    check(VTask::GetCurrent() == nullptr);
    const VTaskID own = VTaskMgr::GetCurrentTaskID();
    check(own < 0 && own >= VTaskMgr::kLastForeignThreadID);
    VTaskID other = 0;
    bool otherGot = true;
    VCriticalSection lock;
    check(lock.Lock());
    std::thread([&] {
      other = VTaskMgr::GetCurrentTaskID();
      otherGot = lock.TryToLock();
    }).join();
    // Two threads without a task need different ids even while the manager is stopped. Under a
    // shared id the lock would take the second thread for its owner and let it in.
    check(other < 0 && other != own);
    check(!otherGot);
    check(lock.Unlock());
    // Without a task nothing sleeps: a sleep would meet the child's alarm.
    VTask::Sleep(testing::kBeyondPatienceMs);

    check(VTaskMgr::Init(nullptr));
    check(VTaskMgr::GetCurrentTaskID() == getpid());
    check(VTaskMgr::GetTaskCount(false) == 1);
    check(VTaskMgr::GetTaskCount(true) == 1);

    // Stopping the manager lets the dead tasks go with their threads.
    VRefPtr<VTask> task = MakeTask([] {});
    check(task->Run());
    check(task->WaitForDeath(qorv::testing::kPatienceMs));
    VTask* dead = task.Get();
    // Makes the count readable once the smart pointer is gone. The pointer, the registry and this
    // Retain hold three references; clearing the pointer and the Release leave one, the
    // registry's, which DeInit has to drop.
    dead->Retain();
    task = nullptr;
    check(dead->Release() == 1);
    VTaskMgr::DeInit();
    std::vector<VRefPtr<VTask>> left;
    VTaskMgr::GetTasks(left);
    check(left.empty());
    return check.Result();
  });
}

TEST_F(VTaskTest, DefaultStackSizeFollowsTheMainThreadsStack) {
  // The default is the main thread's stack size, capped at 1048576 bytes. A main stack of 8 MiB
  // gives 1 MiB, while the child below, limited to 512 KiB, gets its main stack's own size.
  EXPECT_EQ(VTaskMgr::GetDefaultStackSize(), std::min<size_t>(VTaskMgr::GetStackSizeForMainTask(), 1048576));
  ExpectChildPasses([] {
    Checks check;
    VTaskMgr::DeInit();
    rlimit limit{512 * 1024, RLIM_INFINITY};
    // Fills in the present hard limit so that setrlimit hands it back unchanged; the soft limit
    // alone is lowered. This happens while the manager is stopped, so the sizes read after Init
    // must follow the new limit.
    getrlimit(RLIMIT_STACK, &limit);
    limit.rlim_cur = 512 * 1024;
    check(setrlimit(RLIMIT_STACK, &limit) == 0);
    check(VTaskMgr::Init(nullptr));
    // Linux counts the limit less the pages above the stack's start.
    const size_t main = VTaskMgr::GetStackSizeForMainTask();
    check(main > 256 * 1024 && main <= 512 * 1024);
    check(VTaskMgr::GetDefaultStackSize() == main);
    // A size set by hand replaces the derived one and comes back as given, although 200000 is no
    // whole number of pages.
    VTaskMgr::SetDefaultStackSize(200000);
    check(VTaskMgr::GetDefaultStackSize() == 200000);
    return check.Result();
  });
}

// ------------------------------------------------------------------ life of a task

TEST_F(VTaskTest, AFunctionTaskRunsOnItsOwnThreadAndDies) {
  std::atomic<VTask*> seen{nullptr};
  std::atomic<VTaskID> seenID{0};
  std::atomic<pid_t> thread{0};
  VRefPtr<VTask> task = MakeTask([&] {
    seen.store(VTask::GetCurrent());
    seenID.store(VTaskMgr::GetCurrentTaskID());
    thread.store(platform::GetCurrentThreadID());
  });
  EXPECT_EQ(task->GetState(), eTaskStateCreated);
  // The id is positive before Run and has to equal the kernel id the thread reports later. The
  // thread therefore exists from the task's construction on and is held back until Run.
  EXPECT_GT(task->GetID(), 0);
  EXPECT_NE(task->GetID(), VTask::GetCurrent()->GetID());
  EXPECT_FALSE(task->IsMain());
  ASSERT_TRUE(task->Run());
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_EQ(task->GetState(), eTaskStateDead);
  EXPECT_EQ(seen.load(), task.Get());
  EXPECT_EQ(seenID.load(), task->GetID());
  EXPECT_EQ(thread.load(), task->GetID());
  // Ran once: a second Run is refused.
  EXPECT_FALSE(task->Run());
  // Holds for a dead task too, although nobody called Kill here.
  EXPECT_TRUE(task->IsDying());
  // A dead task is no longer found by its id.
  EXPECT_EQ(VTaskMgr::RetainTaskByID(task->GetID()), nullptr);
}

TEST_F(VTaskTest, ATaskWithoutPlatformTaskCannotRun) {
  // Fibers are not allowed in this process, and style 2 is none.
  for (ETaskStyle style : {eTaskStyleFiber, static_cast<ETaskStyle>(2)}) {
    VRefPtr<VTask> task = AdoptRef(new VTask(0, style, [] {}));
    EXPECT_EQ(task->GetPlatformTask(), nullptr);
    // Without a platform task there is no thread to take an id from, so it stays 0, and the
    // refused Run must not move the state on.
    EXPECT_EQ(task->GetID(), 0);
    EXPECT_FALSE(task->Run());
    EXPECT_EQ(task->GetState(), eTaskStateCreated);
  }
}

// Out of processes, a task's thread cannot be made: its start says so, by
// the task's name and with the system's reason, and the task stays made,
// never started, as a task of no style does.
TEST_F(VTaskTest, ATaskWhoseThreadCannotBeMadeSaysWhyWhenRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become a user of its own under a limit of processes";
  ExpectChildPasses([] {
    Checks check;
    // The process limit counts threads per user and does not bind root, hence the change of user.
    // A user that owns this process alone has used up a limit of 1, so the next thread is refused.
    check(testing::BecomeUserWithProcessLimit(testing::UserOfThisProcessAlone(), 1));
    StErrorContextInstaller scope(true, true);
    VRefPtr<VTask> task = AdoptRef(new VTask(0, eTaskStylePreemptive, [] {}));
    // By now the attempt to make the thread is over, as the missing platform task shows. The name
    // still has to appear in the message, so the error cannot be completed before Run.
    task->SetName(VString("Worker"));
    check(task->GetPlatformTask() == nullptr);
    check(!task->Run());
    check(task->GetState() == eTaskStateCreated);
    const std::vector<VErrorBase*>& errors = scope.GetContext()->GetErrors();
    check(errors.size() == 1);
    // A failed check is recorded and the function goes on, so it has to leave here before
    // errors[0] is read from an empty list.
    if (errors.empty()) return check.Result();
    VString text;
    errors[0]->GetErrorDescription(text);
    check(errors[0]->GetError() == VE_THREAD_NOT_STARTED);
    // The words in brackets are the C library's text for EAGAIN, the error thread creation gives
    // when the limit is reached.
    check(to_string(text) == "The thread \"Worker\" could not be started (Resource temporarily unavailable).");
    return check.Result();
  });
}

TEST_F(VTaskTest, AProcedureGetsItsTask) {
  // Static because the procedure captures nothing: a local variable would be out of its reach.
  static std::atomic<VTask*> sSeen{nullptr};
  VRefPtr<VTask> task = AdoptRef(new VTask(nullptr, 0, eTaskStylePreemptive, [](VTask* inTask) {
    sSeen.store(inTask);
    return 7;
  }));
  ASSERT_TRUE(task->Run());
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_EQ(sSeen.load(), task.Get());
}

// A task without function that counts its calls.
class LoopingTask : public VTask {
 public:
  // With neither a function nor a procedure, the task runs through the overrides: DoInit once,
  // DoRun repeatedly, DoDeInit once.
  LoopingTask() : VTask(nullptr, 0, eTaskStylePreemptive, nullptr) {}
  void DoInit() override { ++fInits; }
  // The result says whether to be called again. With fRunsWanted at 3, the first two calls return
  // true and the third false, so fRuns ends at 3.
  bool DoRun() override {
    ++fRuns;
    VTask::Sleep(1);
    return fRuns.load() < fRunsWanted;
  }
  void DoDeInit() override { ++fDeInits; }
  void DoPrepareToDie() override { ++fPreparations; }

  // A plain int that the task's thread reads without a lock, so it may be changed before Run but
  // not after.
  int fRunsWanted = 3;
  std::atomic<int> fInits{0}, fRuns{0}, fDeInits{0}, fPreparations{0};
};

TEST_F(VTaskTest, ATaskWithoutFunctionRunsUntilDoRunRefuses) {
  VRefPtr<LoopingTask> task = AdoptRef(new LoopingTask);
  ASSERT_TRUE(task->Run());
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_EQ(task->fInits.load(), 1);
  EXPECT_EQ(task->fRuns.load(), 3);
  EXPECT_EQ(task->fDeInits.load(), 1);
  // DoRun's refusal kills the task.
  EXPECT_EQ(task->fPreparations.load(), 1);
}

TEST_F(VTaskTest, KillMarksDyingWithoutWaiting) {
  // Never run: prepared, but still created.
  VRefPtr<LoopingTask> idle = AdoptRef(new LoopingTask);
  idle->Kill();
  EXPECT_EQ(idle->fPreparations.load(), 1);
  EXPECT_EQ(idle->GetState(), eTaskStateCreated);

  std::atomic<bool> started{false};
  VRefPtr<VTask> task = MakeTask([&] {
    started.store(true);
    while (!VTask::GetCurrent()->IsDying()) VTask::Sleep(1000);
  });
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  // Starts at -1 to show that IsDying writes the ticks even when it answers false: 0 before the
  // kill, and no negative number after it.
  int32_t ticks = -1;
  EXPECT_FALSE(task->IsDying(&ticks));
  EXPECT_EQ(ticks, 0);
  task->Kill();
  EXPECT_TRUE(task->IsDying(&ticks));
  EXPECT_GE(ticks, 0);
  // The task may be in the middle of its one-second sleep. The wake-up makes it test IsDying now;
  // it comes after Kill, so the task finds the mark and leaves its loop.
  task->WakeUp();
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));

  // A dead task is left alone.
  VRefPtr<LoopingTask> dead = AdoptRef(new LoopingTask);
  dead->fRunsWanted = 1;
  ASSERT_TRUE(dead->Run());
  ASSERT_TRUE(dead->WaitForDeath(qorv::testing::kPatienceMs));
  // Taken after the death, because DoRun's refusal has already prepared the task once. Kill must
  // add nothing to that count.
  const int prepared = dead->fPreparations.load();
  dead->Kill();
  EXPECT_EQ(dead->fPreparations.load(), prepared);
  EXPECT_EQ(dead->GetState(), eTaskStateDead);
}

TEST_F(VTaskTest, ExitEndsTheCallingTaskAtOnce) {
  std::atomic<bool> after{false};
  VRefPtr<VTask> task = MakeTask([&] {
    // Does not return to the function, so the store after it must never happen. The waiter still
    // sees an ordinary death.
    VTask::Exit(nullptr);
    after.store(true);
  });
  ASSERT_TRUE(task->Run());
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_FALSE(after.load());
  // On a thread that is no task, Exit does nothing.
  std::thread([] { VTask::Exit(nullptr); }).join();
}

// Looks for the calling task while its thread ends.
struct ThreadEndWitness {
  // Runs as a thread_local destructor, after the task's function has returned, and records what
  // GetCurrent still answers at that point.
  ~ThreadEndWitness() { fSeen->store(VTask::GetCurrent()); }
  std::atomic<VTask*>* fSeen;
};

TEST_F(VTaskTest, WhatRunsAsTheThreadEndsNoLongerReachesTheTask) {
  // The task may be destroyed while its thread still ends.
  std::atomic<VTask*> seen{reinterpret_cast<VTask*>(1)};
  // The witness is constructed when the function reaches it and destroyed when this thread ends.
  // Since seen starts at 1, neither null nor a real task, the last check also fails if the
  // destructor never ran.
  VRefPtr<VTask> task = MakeTask([&] {
    thread_local ThreadEndWitness witness{&seen};
    (void)witness;
  });
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  task = nullptr;
  // Together with the cleared pointer this drops the remaining references and destroys the task,
  // which joins its thread. The witness has therefore run before seen is read.
  VTaskMgr::PurgeDeadTasks();
  EXPECT_EQ(seen.load(), nullptr);
}

TEST_F(VTaskTest, ATaskDestroyedWithoutRunningNeverRunsItsFunction) {
  std::atomic<bool> ran{false};
  {
    VRefPtr<VTask> task = MakeTask([&] { ran.store(true); });
    // Makes sure that a thread exists when the scope ends; without one the test would pass with
    // nothing there that could run the function.
    ASSERT_NE(task->GetPlatformTask(), nullptr);
  }
  EXPECT_FALSE(ran.load());
}

// ------------------------------------------------------------------ sleep and wake-up

// The sleeps outlast the test's patience: one that ends was woken.
TEST_F(VTaskTest, WakeUpEndsASleepAndIsCountedWhenNobodySleeps) {
  std::atomic<int> phase{0};
  std::atomic<int> woken{0};
  VRefPtr<VTask> task = MakeTask([&] {
    phase.store(1);
    VTask* self = VTask::GetCurrent();
    VTask::Sleep(testing::kBeyondPatienceMs);
    EXPECT_EQ(self->GetWaitingReason(), eWaitingForNothing);
    woken.store(1);
    // A wake-up given while awake ends the next sleep at once.
    while (phase.load() != 2) std::this_thread::yield();
    VTask::Sleep(testing::kBeyondPatienceMs);
    woken.store(2);
  });
  ASSERT_TRUE(task->Run());
  // Waits until the task reports that it sleeps, so that the first wake-up meets a real sleep and
  // is not merely kept for a later one.
  ASSERT_TRUE(Eventually([&] { return task->GetWaitingReason() == eWaitingSleeping; }));
  task->WakeUp();
  EXPECT_TRUE(Eventually([&] { return woken.load() == 1; }));
  // phase becomes 2 only after this call, so the task is still spinning, awake, when the wake-up
  // arrives. It has to be kept and used up by the second sleep.
  task->WakeUp();
  phase.store(2);
  EXPECT_TRUE(Eventually([&] { return woken.load() == 2; }));
  EXPECT_TRUE(task->WaitForDeath(2 * testing::kBeyondPatienceMs));
}

TEST_F(VTaskTest, AWakeUpBeforeRunDoesNotStartTheTask) {
  std::atomic<bool> ran{false};
  VRefPtr<VTask> task = MakeTask([&] { ran.store(true); });
  task->WakeUp();
  // A wrong start would show only after a moment, so the thread gets 20 ms before the test looks.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(task->GetState(), eTaskStateCreated);
  ASSERT_TRUE(task->Run());
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_TRUE(ran.load());
}

// A sleep taken here would meet the child's alarm.
TEST_F(VTaskTest, SleepWithoutTimeOnlyYields) {
  testing::ExpectChildPasses([] {
    VTask::Sleep(0);
    VTask::Sleep(-5);
    // A thread that is no task has nothing to sleep on.
    std::thread([] { VTask::Sleep(testing::kBeyondPatienceMs); }).join();
    return 0;
  });
}

// ------------------------------------------------------------------ death waits

TEST_F(VTaskTest, WaitForDeathAnswersAtOnceForItselfAndWithoutTime) {
  std::atomic<int> selfWait{-1};
  std::atomic<bool> release{false};
  VRefPtr<VTask> task = MakeTask([&] {
    // selfWait goes from -1, no answer yet, to 0 or 1. A task is alive while it waits, so the
    // answer about its own death has to be no, well before the 10 seconds are over.
    selfWait.store(VTask::GetCurrent()->WaitForDeath(10000) ? 1 : 0);
    while (!release.load()) VTask::Sleep(1000);
  });
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(Eventually([&] { return selfWait.load() != -1; }));
  EXPECT_EQ(selfWait.load(), 0);
  EXPECT_FALSE(task->WaitForDeath(0));
  EXPECT_FALSE(task->WaitForDeath(-10));
  release.store(true);
  task->WakeUp();
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  // Without time the call is a plain question about the state: false above while the task ran,
  // true now that it is dead.
  EXPECT_TRUE(task->WaitForDeath(0));
}

TEST_F(VTaskTest, WaitForDeathExecutesTheWaitersMessages) {
  VTask* main = VTask::GetCurrent();
  VRefPtr<RecordingMessage> message = AdoptRef(new RecordingMessage);
  std::atomic<bool> answered{false};
  VRefPtr<VTask> task = MakeTask([&] {
    // The context is set for the task that is to run the message, and before the message is
    // queued, as in the other tests here that use messages.
    ASSERT_TRUE(message->ActivateContext(main));
    main->AddMessage(message.Get());
    // Dies only once the main task has run the message.
    while (!message->Answered()) VTask::Sleep(1);
    answered.store(true);
  });
  ASSERT_TRUE(task->Run());
  // This wait is what gets the message executed: the main task works through its queue while
  // waiting. If it merely slept, the task would wait for the answer and the main task for the
  // task, until the limit.
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(message->fThread.load(), main->GetID());
  EXPECT_EQ(main->GetWaitingReason(), eWaitingForNothing);
}

TEST_F(VTaskTest, MessagesLeftInADeadTasksQueueAreAborted) {
  VRefPtr<RecordingMessage> message = AdoptRef(new RecordingMessage);
  std::atomic<bool> queued{false};
  VRefPtr<VTask> task = MakeTask([&] {
    while (!queued.load()) VTask::Sleep(1);
  });
  // Queued before Run, for a task whose function just sleeps until queued is set. The message is
  // therefore still in the queue at the task's death, which has to abort it and empty the queue.
  ASSERT_TRUE(message->ActivateContext(task.Get()));
  ASSERT_TRUE(task->AddMessage(message.Get()));
  EXPECT_TRUE(task->IsAnyMessagePending());
  ASSERT_TRUE(task->Run());
  queued.store(true);
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_TRUE(message->Aborted());
  EXPECT_FALSE(message->Answered());
  EXPECT_FALSE(task->IsAnyMessagePending());
}

// Waits a little for the death of a task, then lets it die.
class NestedWaitMessage : public VMessage {
 public:
  NestedWaitMessage(VTask* inTarget, std::atomic<bool>* inRelease) : fTarget(inTarget), fRelease(inRelease) {}
  // Runs on the main task from inside its outer WaitForDeath for the same target. The target
  // cannot end before fRelease is set below, so the inner wait has to give up after its 20 ms.
  void DoExecute() override {
    fInnerAnswer = fTarget->WaitForDeath(20);
    // Set before the wake-up: the other way round the target could wake, find itself not released
    // and sleep for another second.
    fRelease->store(true);
    fTarget->WakeUp();
  }
  VTask* fTarget;
  std::atomic<bool>* fRelease;
  // Starts at true, so false at the end shows that the inner wait ran and timed out.
  bool fInnerAnswer = true;
};

TEST_F(VTaskTest, AWaitInsideAWaitForTheSameTaskLeavesTheOuterOneAwake) {
  std::atomic<bool> release{false};
  VRefPtr<VTask> target = MakeTask([&] {
    while (!release.load()) VTask::Sleep(1000);
  });
  ASSERT_TRUE(target->Run());
  VTask* main = VTask::GetCurrent();
  VRefPtr<NestedWaitMessage> message = AdoptRef(new NestedWaitMessage(target.Get(), &release));
  ASSERT_TRUE(message->ActivateContext(main));
  ASSERT_TRUE(main->AddMessage(message.Get()));
  // The inner wait must not take the outer one's wake-up away: the outer
  // wait ends with the death, not at its limit, which outlasts the patience.
  testing::HangWatch watch([main] { main->SetMessageQueueEvent(); });
  EXPECT_TRUE(target->WaitForDeath(testing::kBeyondPatienceMs));
  EXPECT_TRUE(watch.End());
  EXPECT_TRUE(message->Answered());
  EXPECT_FALSE(message->fInnerAnswer);
}

TEST_F(VTaskTest, SeveralTasksAndThreadsWaitForOneDeath) {
  std::atomic<bool> release{false};
  VRefPtr<VTask> target = MakeTask([&] {
    while (!release.load()) VTask::Sleep(1000);
  });
  ASSERT_TRUE(target->Run());
  constexpr int kWaiters = 6;
  std::atomic<int> waiting{0};
  std::atomic<int> sawDeath{0};
  // The counter rises just before the wait begins, so the target may be released, or already dead,
  // when a waiter gets there. The answer has to be true in either order.
  auto wait = [&] {
    ++waiting;
    if (target->WaitForDeath(qorv::testing::kPatienceMs)) ++sawDeath;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back(wait);
  // Four tasks join the two plain threads to make six waiters. RunOnTasks returns once its tasks
  // are done, so it gets a thread of its own and leaves the main thread free to release the
  // target.
  std::thread tasks([&] { testing::RunOnTasks(kWaiters - 2, [&](int) { wait(); }); });
  ASSERT_TRUE(Eventually([&] { return waiting.load() == kWaiters; }));
  release.store(true);
  target->WakeUp();
  tasks.join();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sawDeath.load(), kWaiters);
}

TEST_F(VTaskTest, AThreadThatIsNoTaskSleepsWhileItWaitsForADeath) {
  std::atomic<bool> release{false};
  VRefPtr<VTask> target = MakeTask([&] {
    while (!release.load()) VTask::Sleep(1000);
  });
  ASSERT_TRUE(target->Run());
  double busy = -1;
  std::thread([&] {
    timespec before{}, after{};
    // This clock counts the time the thread spends on a processor, so 150 ms spent asleep add next
    // to nothing to it.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_FALSE(target->WaitForDeath(150));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    busy = static_cast<double>(after.tv_sec - before.tv_sec) + static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
  }).join();
  // A spinning wait would use about all of its 150 ms.
  EXPECT_LT(busy, 0.075);
  release.store(true);
  target->WakeUp();
  EXPECT_TRUE(target->WaitForDeath(qorv::testing::kPatienceMs));
}

// ------------------------------------------------------------------ the wrapping clock

class VTaskClockWrap : public VTaskTest {
 protected:
  // The millisecond clock wraps 20 ms from now.
  void SetUp() override {
    VSystem::SetClockOffsetForTests(0);
    const uint32_t now = VSystem::GetCurrentTime();
    // The offset is in milliseconds and is computed in 64 bits. With now at 5000 it is 4294962275,
    // so the clock reads 4294967275 and passes 4294967295, its highest value, shortly after.
    VSystem::SetClockOffsetForTests(static_cast<int64_t>(UINT32_MAX - 20) - now);
  }
  void TearDown() override {
    // The normal clock returns before the base class does its work, and before the next test
    // starts.
    VSystem::SetClockOffsetForTests(0);
    VTaskTest::TearDown();
  }
};

TEST_F(VTaskClockWrap, TimeLimitsRunAcrossTheWrap) {
  std::atomic<bool> release{false};
  VRefPtr<VTask> target = MakeTask([&] {
    // Deaf to Kill until released.
    while (!release.load()) VTask::Sleep(1000);
  });
  ASSERT_TRUE(target->Run());
  auto start = Clock::now();
  // The 60 ms span the wrap. A limit kept as an end time would fail here: 4294967275 + 60 wraps to
  // 39, and the clock would already seem past it. The length is measured on steady_clock, which
  // the offset does not move.
  EXPECT_FALSE(target->WaitForDeath(60));
  EXPECT_GE(Clock::now() - start, 55ms);

  start = Clock::now();
  EXPECT_FALSE(VTaskMgr::KillAllTasks(60));
  EXPECT_GE(Clock::now() - start, 55ms);
  // Running out of time does not undo the kill: the task stays marked, and the later KillAllTasks
  // has just to see it end.
  EXPECT_TRUE(target->IsDying());

  release.store(true);
  target->WakeUp();
  EXPECT_TRUE(VTaskMgr::KillAllTasks(qorv::testing::kPatienceMs));
  EXPECT_EQ(target->GetState(), eTaskStateDead);
}

// ------------------------------------------------------------------ registry

TEST_F(VTaskTest, DeadTasksLeaveTheRegistryAtTheNextRegistration) {
  VRefPtr<VTask> first = MakeTask([] {});
  ASSERT_TRUE(first->Run());
  ASSERT_TRUE(first->WaitForDeath(qorv::testing::kPatienceMs));
  // The registry still holds it until the next registration purges it.
  std::vector<VRefPtr<VTask>> tasks;
  VTaskMgr::GetTasks(tasks);
  EXPECT_NE(std::find(tasks.begin(), tasks.end(), first), tasks.end());
  tasks.clear();
  const uint32_t stamp = VTaskMgr::GetRegistryStamp();

  std::atomic<bool> release{false};
  VRefPtr<VTask> second = MakeTask([&] {
    while (!release.load()) VTask::Sleep(1000);
  });
  ASSERT_TRUE(second->Run());
  // Taking first out and registering second each have to move the stamp, so it grows by at least
  // two.
  EXPECT_GE(VTaskMgr::GetRegistryStamp(), stamp + 2);
  ASSERT_TRUE(Eventually([&] { return second->GetState() == eTaskStateRunning; }));
  VTaskMgr::GetTasks(tasks);
  EXPECT_EQ(std::find(tasks.begin(), tasks.end(), first), tasks.end());
  EXPECT_NE(std::find(tasks.begin(), tasks.end(), second), tasks.end());
  EXPECT_EQ(tasks.front().Get(), VTask::GetCurrent());
  // The list holds references of its own. They have to go first, so that a count of 1 below means
  // that the test's pointer is the last holder of first.
  tasks.clear();
  EXPECT_EQ(first->GetRefCount(), 1u);
  EXPECT_EQ(VTaskMgr::GetTaskCount(false), 2);
  VRefPtr<VTask> found = VTaskMgr::GetTaskByID(second->GetID());
  EXPECT_EQ(found, second);
  found = nullptr;

  // Only the main task kills them all.
  std::atomic<int> fromTask{-1};
  // Asked from another task, the manager has to refuse outright: the answer is false and second is
  // not even marked as dying.
  testing::RunOnTask([&] { fromTask.store(VTaskMgr::KillAllTasks(1000) ? 1 : 0); });
  EXPECT_EQ(fromTask.load(), 0);
  EXPECT_FALSE(second->IsDying());
  release.store(true);
  second->WakeUp();
  EXPECT_TRUE(VTaskMgr::KillAllTasks(qorv::testing::kPatienceMs));
}

// ------------------------------------------------------------------ names, data, settings

TEST_F(VTaskTest, ANameGivenBeforeRunNamesTheThread) {
  struct Case {
    const char16_t* fName;
    // What Linux keeps of "<name> (id = <id>)": 15 bytes, whole characters.
    size_t fExpectedBytes;
  };
  // "Logger" and an ASCII name cut inside the id, and a name whose two-byte
  // character would straddle the limit.
  for (const Case& c : {Case{u"Logger", 15}, Case{u"ABCDEFGHIJKLMN\u00E9", 14}}) {
    // Not atomic: the task writes it, and the test reads it only once WaitForDeath has answered.
    std::string threadName;
    VRefPtr<VTask> task = MakeTask([&] {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      threadName = name;
    });
    task->SetName(U(c.fName));
    ASSERT_TRUE(task->Run());
    ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
    VString full = U(c.fName);
    full.AppendPrintf(" (id = %d)", static_cast<int>(task->GetID()));
    // With the id 1234, "Logger (id = 1234)" has 18 bytes, of which "Logger (id = 12" remains. In
    // the second name 14 letters and a two-byte character make 16 bytes, so the whole character
    // goes and 14 bytes stay.
    EXPECT_EQ(threadName, to_string(full).substr(0, c.fExpectedBytes));
    VString name;
    task->GetName(name);
    // The cut and the added id concern the thread's name alone; the task returns its name as it
    // was given.
    EXPECT_EQ(to_string(name), to_string(U(c.fName)));
  }

  // A task that names itself renames its thread; the main thread keeps the
  // process's name.
  std::string renamed;
  VRefPtr<VTask> task = MakeTask([&] {
    VTask::GetCurrent()->SetName(VString("Log"));
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    renamed = name;
  });
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_EQ(renamed, ("Log (id = " + std::to_string(task->GetID()) + ")").substr(0, 15));
  char before[32] = {}, after[32] = {};
  pthread_getname_np(pthread_self(), before, sizeof(before));
  VTask::GetCurrent()->SetName(VString("Main"));
  pthread_getname_np(pthread_self(), after, sizeof(after));
  EXPECT_STREQ(after, before);
  VString none;
  MakeTask([] {})->GetName(none);
  EXPECT_TRUE(none.IsEmpty());
}

TEST_F(VTaskTest, PropertiesAreRetained) {
  VRefPtr<VTask> task = MakeTask([] {});
  EXPECT_EQ(task->RetainProperties(), nullptr);
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  task->SetProperties(bag.Get());
  EXPECT_EQ(bag->GetRefCount(), 2u);
  VValueBag* got = task->RetainProperties();
  EXPECT_EQ(got, bag.Get());
  // RetainProperties gives the caller a reference of its own. Without this Release the count would
  // still be 2 after the task has let the bag go.
  got->Release();
  task->SetProperties(nullptr);
  EXPECT_EQ(bag->GetRefCount(), 1u);
}

// Globals, because the key's dispose function captures nothing. The test sets both to zero first,
// so that a repeated run counts afresh.
std::atomic<int> gDisposed{0};
std::atomic<intptr_t> gDisposedValue{0};

TEST_F(VTaskTest, TaskDataIsPerTaskAndDisposedAtTheEnd) {
  gDisposed.store(0);
  // 0 is never a valid key: reading under it gives null, CheckDataKey refuses it, and a value
  // written under it is dropped.
  EXPECT_EQ(VTask::GetCurrentData(0), nullptr);
  EXPECT_FALSE(VTaskMgr::CheckDataKey(0));
  const uint32_t key = VTaskMgr::CreateDataKey([](void* inValue) {
    ++gDisposed;
    gDisposedValue.store(reinterpret_cast<intptr_t>(inValue));
  });
  ASSERT_NE(key, 0u);
  EXPECT_TRUE(VTaskMgr::CheckDataKey(key));
  EXPECT_FALSE(VTaskMgr::CheckDataKey(key + 1));
  VTask::SetCurrentData(0, reinterpret_cast<void*>(1));
  EXPECT_EQ(VTask::GetCurrentData(0), nullptr);

  std::atomic<bool> seenOwnOnly{false};
  VRefPtr<VTask> task = MakeTask([&] {
    const bool empty = VTask::GetCurrentData(key) == nullptr;
    VTask::SetCurrentData(key, reinterpret_cast<void*>(42));
    seenOwnOnly.store(empty && VTask::GetCurrentData(key) == reinterpret_cast<void*>(42));
  });
  // Set before the task runs: had the two shared their data, the task would find 7 where it
  // expects null.
  VTask::SetCurrentData(key, reinterpret_cast<void*>(7));
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_TRUE(seenOwnOnly.load());
  // One call, with 42: the end of the task disposes of that task's value and leaves the main
  // task's 7 alone.
  EXPECT_EQ(gDisposed.load(), 1);
  EXPECT_EQ(gDisposedValue.load(), 42);
  EXPECT_EQ(VTask::GetCurrentData(key), reinterpret_cast<void*>(7));
  VTask::SetCurrentData(key, nullptr);

  // A thread that is no task keeps no data.
  std::thread([key] {
    VTask::SetCurrentData(key, reinterpret_cast<void*>(3));
    EXPECT_EQ(VTask::GetCurrentData(key), nullptr);
  }).join();

  VTaskMgr::DeleteDataKey(key);
  EXPECT_FALSE(VTaskMgr::CheckDataKey(key));
  // A deleted key is given out again, so code that kept the old number would then reach someone
  // else's data. A null dispose function is accepted too.
  EXPECT_EQ(VTaskMgr::CreateDataKey(nullptr), key);
  VTaskMgr::DeleteDataKey(key);
}

TEST_F(VTaskTest, EachTaskHasItsOwnSettingsErrorsAndDebugContext) {
  VIntlMgr* mainSettings = VTask::GetCurrentIntlManager();
  std::atomic<VIntlMgr*> taskSettings{nullptr};
  std::atomic<DialectCode> changed{0};
  std::atomic<VDebugContext*> debug{nullptr};
  VRefPtr<VTask> task = MakeTask([&] {
    taskSettings.store(VTask::GetCurrentIntlManager());
    VTask::SetCurrentDialectCode(1036);
    changed.store(VTask::GetCurrentIntlManager()->GetDialectCode());
    debug.store(VDebugContext::GetCurrent());
    StErrorContextInstaller errors(false, true);
    _ThrowError(VE_INVALID_PARAMETER);
    // The new error is handed over together with its reference; nothing here releases it.
    VTask::PushRetainedError(new VErrorBase(VE_UNIMPLEMENTED));
  });
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  // A clone of the process's settings, then its own.
  ASSERT_NE(taskSettings.load(), nullptr);
  EXPECT_NE(taskSettings.load(), mainSettings);
  EXPECT_EQ(changed.load(), 1036u);
  // The settings stay with the task object after its thread has ended, so the changed dialect can
  // still be read.
  EXPECT_EQ(task->GetDialectCode(), 1036u);
  EXPECT_EQ(VTask::GetCurrentIntlManager(), mainSettings);
  EXPECT_EQ(VTask::GetWildChar(), u'@');
  EXPECT_EQ(debug.load(), &task->GetDebugContext());
  EXPECT_EQ(VDebugContext::GetCurrent(), &VTask::GetCurrent()->GetDebugContext());
  // The errors raised inside the task must not turn up on the main task's own stack.
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 0u);

  // A thread that is no task has the process's settings and no error stack.
  std::thread([] {
    EXPECT_NE(VTask::GetCurrentIntlManager(), nullptr);
    EXPECT_EQ(VTask::GetErrorContext(true), nullptr);
    EXPECT_EQ(VDebugContext::GetCurrent(), nullptr);
    EXPECT_FALSE(VTask::PushRetainedError(new VErrorBase(VE_UNIMPLEMENTED)));
  }).join();
}

TEST_F(VTaskTest, StacksHaveTheAskedSizeInWholePages) {
  std::atomic<size_t> free{0};
  VRefPtr<VTask> task = MakeTask([&] { free.store(VTaskMgr::GetCurrentFreeStackSize()); }, 64000);
  EXPECT_EQ(task->GetStackSize(), 64000u);
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  const size_t page = platform::GetPageSize();
  // Rounds up to whole pages. With pages of 4096 bytes, 64000 + 4095 holds 16 of them, which makes
  // 65536. The task itself goes on reporting the 64000 it was asked for.
  const size_t rounded = (64000 + page - 1) / page * page;
  EXPECT_EQ(task->GetPlatformTask()->GetStackSize(), rounded);
  // The thread's own storage at the top of the stack leaves the task what
  // it asked for.
  EXPECT_GT(free.load(), rounded / 2);
  // The free part cannot exceed the rounded size plus what is added for the thread's own storage.
  EXPECT_LT(free.load(), rounded + platform::GetThreadStackReserve());
  // The default size for a task that asks none.
  EXPECT_EQ(MakeTask([] {})->GetStackSize(), VTaskMgr::GetDefaultStackSize());
  EXPECT_EQ(VTask::GetCurrent()->GetStackSize(), VTaskMgr::GetStackSizeForMainTask());
}

TEST_F(VTaskTest, ProcessorTimesAreTheTasksOwn) {
  std::atomic<double> ownSystem{-1}, ownUser{-1};
  std::atomic<bool> burnt{false}, release{false};
  VRefPtr<VTask> task = MakeTask([&] {
    // Work in user mode, looking at the clock (a system call) rarely.
    timespec start{}, now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    // volatile keeps the compiler from removing a loop whose result nobody uses. The loop runs
    // until this thread has used 150 ms of processor time.
    volatile uint64_t sink = 0;
    do {
      for (int i = 0; i < 1000000; ++i) sink = sink * 31 + i;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 150000000L);
    double system = 0, user = 0;
    VTask::GetCurrent()->GetCPUTimes(system, user);
    ownSystem.store(system);
    ownUser.store(user);
    // Set last, so both times are stored by the time the main thread sees it. The task then stays
    // alive, because its times are also to be read from outside.
    burnt.store(true);
    while (!release.load()) VTask::Sleep(1000);
  });
  double system = -1, user = -1, usage = -1;
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(Eventually([&] { return burnt.load(); }));
  // Together they are the time burnt; the kernel splits it by sampling
  // ticks, so only the order says which is which: the first is the system
  // time, the second the user time.
  EXPECT_GE(ownUser.load() + ownSystem.load(), 0.14);
  EXPECT_GT(ownUser.load(), ownSystem.load());
  // Seen from another thread, at the kernel's coarser resolution.
  EXPECT_TRUE(task->GetCPUTimes(system, user));
  EXPECT_GE(user + system, 0.02);
  EXPECT_TRUE(task->GetCPUUsage(usage));
  EXPECT_GT(usage, 0.0);
  EXPECT_NE(task->GetSystemID(), pthread_t());
  release.store(true);
  task->WakeUp();
  ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  // Its thread is gone, or about to be.
  EXPECT_TRUE(Eventually([&] { return !task->GetCPUTimes(system, user); }));
  // A refused call has to set the time to 0 and not leave the reading of the last successful call.
  EXPECT_EQ(system, 0.0);
}

// ------------------------------------------------------------------ stress

TEST_F(VTaskTest, ManyTasksStartSleepWakeAndDieTogether) {
  constexpr int kTasks = 12;
  std::atomic<int> wakeUps{0};
  std::vector<VRefPtr<VTask>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(MakeTask([&] {
      while (!VTask::GetCurrent()->IsDying()) {
        VTask::Sleep(1000);
        ++wakeUps;
      }
    }, 128 * 1024));
  }
  std::vector<std::thread> starters;
  for (int s = 0; s < 3; ++s)
    starters.emplace_back([&, s] {
      // Steps of three share the tasks out without overlap: starter 0 runs 0, 3, 6 and 9, starter
      // 1 runs 1, 4, 7 and 10. Each task gets a single Run, since a second one would be refused.
      for (int i = s; i < kTasks; i += 3) EXPECT_TRUE(tasks[i]->Run());
    });
  for (std::thread& starter : starters) starter.join();
  // Wake-ups and kills from several threads at once, waiters of several
  // kinds.
  std::vector<std::thread> wakers;
  for (int w = 0; w < 3; ++w)
    wakers.emplace_back([&, w] {
      for (int round = 0; round < 20; ++round)
        for (int i = w; i < kTasks; i += 3) tasks[i]->WakeUp();
      for (int i = w; i < kTasks; i += 3) {
        // The kill comes before the wake-up: in the other order a task could wake, find itself not
        // dying and sleep for up to another second.
        tasks[i]->Kill();
        tasks[i]->WakeUp();
      }
    });
  std::atomic<int> dead{0};
  // This plain thread waits for the six even tasks while a task waits for the six odd ones, so
  // dead reaches 12 with both kinds of waiter at work.
  std::thread waiterThread([&] {
    for (int i = 0; i < kTasks; i += 2)
      if (tasks[i]->WaitForDeath(qorv::testing::kPatienceMs)) ++dead;
  });
  testing::RunOnTask([&] {
    for (int i = 1; i < kTasks; i += 2)
      if (tasks[i]->WaitForDeath(qorv::testing::kPatienceMs)) ++dead;
  });
  for (std::thread& waker : wakers) waker.join();
  waiterThread.join();
  EXPECT_EQ(dead.load(), kTasks);
  EXPECT_GT(wakeUps.load(), 0);
  EXPECT_TRUE(VTaskMgr::KillAllTasks(qorv::testing::kPatienceMs));
}

TEST_F(VTaskTest, ManyThreadsStartShortTasksAtOnce) {
  // Registrations, purges and the destruction of dead tasks (which joins
  // their threads) race from several threads and tasks.
  constexpr int kStarters = 4;
  constexpr int kTasksEach = 20;
  std::atomic<int> ran{0}, failures{0};
  auto startSome = [&] {
    for (int i = 0; i < kTasksEach; ++i) {
      VRefPtr<VTask> task = MakeTask([&] {
        if (VTask::GetCurrent() == nullptr || VTaskMgr::GetCurrentTaskID() != platform::GetCurrentThreadID())
          ++failures;
        // Raised and read back within one task, so an error stack shared with the tasks running
        // beside it could show up as a failure.
        _ThrowError(VE_UNIMPLEMENTED);
        if (VTask::GetCurrent()->GetLastError() != VE_UNIMPLEMENTED) ++failures;
        ++ran;
      }, 128 * 1024);
      // Kills 7 of the 20 tasks, i = 0, 3 up to 18, before they start. A kill before Run marks a
      // task but does not stop it from running, so its function still counts towards ran.
      if (i % 3 == 0) task->Kill();
      // Waiting inside the loop keeps the captured counters alive for the task and limits each
      // starter to one short task at a time.
      if (!task->Run() || !task->WaitForDeath(qorv::testing::kPatienceMs)) ++failures;
    }
  };
  std::vector<std::thread> threads;
  // Two plain threads and two tasks do the starting. Their 20 tasks each make the 80 runs expected
  // at the end.
  for (int t = 0; t < kStarters / 2; ++t) threads.emplace_back(startSome);
  testing::RunOnTasks(kStarters / 2, [&](int) { startSome(); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ran.load(), kStarters * kTasksEach);
}

}  // namespace
}  // namespace qorv
