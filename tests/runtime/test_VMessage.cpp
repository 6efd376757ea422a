/*
 * Checks how messages travel from one task or thread to a target bound to a task. A message is
 * bound when it is posted or sent, waits in the queue of the target's task, and ends either
 * answered, after it ran, or aborted, when it was cancelled or given up; then it is free to go
 * again. Many tests hold a worker task at a Gate so that its queue stands still while they count,
 * cancel or time out, and then open the gate and check what ran. Messages to the main task wait
 * until the test serves them. The last two tests set several threads against each other.
 */
#include "runtime/VMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/IMessageable.h"
#include "runtime/VMessageQueue.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "tests/runtime/MessagingTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;
using testing::BlockTask;
using testing::Gate;
using testing::Eventually;
using testing::MessageLoop;
using testing::Ordered;
using testing::Probe;
using testing::Target;
using Clock = std::chrono::steady_clock;

// Every test runs on the main task and has to clean up after itself, because the queue and the
// task list outlive it.
class VMessageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The main task's queue is left empty, and no task behind.
    VTask::ExecuteMessages(false);
    // Only the main task may remain. The loops local to a test are gone by now, but a test that
    // starts a VTask itself calls PurgeDeadTasks after the task has ended.
    EXPECT_EQ(VTaskMgr::GetTaskCount(false), 1);
  }
};

// ------------------------------------------------------------------ posting

TEST_F(VMessageTest, APostRunsOnTheTargetsTaskOnce) {
  MessageLoop loop;
  Target target(loop.Task());
  // AdoptRef takes over the reference the new message starts with, without adding one.
  VRefPtr<Probe> message = AdoptRef(new Probe);
  ASSERT_TRUE(message->PostTo(&target));
  // PostTo returns without waiting for the run, so the outcome has to be polled for.
  ASSERT_TRUE(Eventually([&] { return message->Answered(); }));
  EXPECT_EQ(message->fRanOn.load(), loop.Task());
  EXPECT_EQ(target.fRanOn.load(), loop.Task());
  EXPECT_EQ(target.fCount.load(), 1);
  EXPECT_FALSE(message->Aborted());
  EXPECT_FALSE(message->IsInFlight());
  // Done, it may go again.
  ASSERT_TRUE(message->PostTo(&target));
  ASSERT_TRUE(Eventually([&] { return target.fCount.load() == 2; }));
}

TEST_F(VMessageTest, APostFromTheTargetsOwnTaskRunsAtOnceOnlyWhenAsked) {
  Target target;  // bound to the main task
  VRefPtr<Probe> now = AdoptRef(new Probe);
  // With true, a post from the target's own task runs before PostTo returns. With false it goes
  // into the queue like any other and runs at the next ExecuteMessages.
  ASSERT_TRUE(now->PostTo(&target, true));
  EXPECT_TRUE(now->Answered());
  EXPECT_EQ(target.fCount.load(), 1);
  EXPECT_FALSE(now->IsInFlight());

  VRefPtr<Probe> later = AdoptRef(new Probe);
  ASSERT_TRUE(later->PostTo(&target, false));
  EXPECT_FALSE(later->Answered());
  EXPECT_EQ(VTaskMgr::CountMessagesFor(&target), 1u);
  EXPECT_TRUE(VTask::ExecuteMessages(false));
  EXPECT_TRUE(later->Answered());
  EXPECT_EQ(target.fCount.load(), 2);
}

TEST_F(VMessageTest, AMessageInFlightIsLeftAsItIs) {
  Target target;
  VRefPtr<Probe> message = AdoptRef(new Probe);
  // The target is bound to the main task, which serves nothing until ExecuteMessages below, so the
  // message stays in flight through all the calls in between.
  ASSERT_TRUE(message->PostTo(&target));
  EXPECT_TRUE(message->PostTo(&target));
  // A second post answers true, as the message is already on its way, but the calls that wait for
  // a result answer false at once. None of them queues it again.
  EXPECT_FALSE(message->SendTo(&target));
  EXPECT_FALSE(message->SendTo(&target, 10));
  EXPECT_FALSE(message->PostToAndWaitExecutingMessages(&target, 10));
  EXPECT_EQ(VTaskMgr::CountMessagesFor(&target), 1u);
  VTask::ExecuteMessages(false);
  EXPECT_EQ(message->fRuns.load(), 1);
}

TEST_F(VMessageTest, EveryWayOfSendingFailsForATargetThatCannotReceive) {
  // Its body is empty, so it ends at once. The wait makes sure that it is dead before a target is
  // bound to it.
  VRefPtr<VTask> ended = AdoptRef(new VTask(0, eTaskStylePreemptive, [] {}));
  ASSERT_TRUE(ended->Run());
  ASSERT_TRUE(ended->WaitForDeath(qorv::testing::kPatienceMs));
  Target stopped;
  stopped.StopMessaging();
  Target ofAnEndedTask(ended.Get());
  Target unbound;
  // Task 0 stands for no task.
  unbound.SetMessagingTask(0);

  struct Case {
    const char* name;
    IMessageable* target;
  } cases[] = {{"null", nullptr}, {"stopped", &stopped}, {"ended task", &ofAnEndedTask}, {"no task", &unbound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VRefPtr<Probe> message = AdoptRef(new Probe);
    EXPECT_FALSE(message->PostTo(c.target));
    EXPECT_FALSE(message->PostTo(c.target, false, 50));
    EXPECT_FALSE(message->SendTo(c.target));
    EXPECT_FALSE(message->SendTo(c.target, 10));
    EXPECT_FALSE(message->PostToAndWaitExecutingMessages(c.target));
    EXPECT_FALSE(message->PostToAndWaitExecutingMessages(c.target, 10));
    // A refused message is left free and unrun, so its owner could post it elsewhere.
    EXPECT_FALSE(message->IsInFlight());
    EXPECT_EQ(message->fRuns.load(), 0);
  }
  // Started again, the stopped one receives.
  stopped.StartMessaging();
  VRefPtr<Probe> message = AdoptRef(new Probe);
  EXPECT_TRUE(message->PostTo(&stopped, true));
  EXPECT_TRUE(message->Answered());
  VTaskMgr::PurgeDeadTasks();
}

TEST_F(VMessageTest, AMessageQueuedForADestroyedTargetNoLongerReachesIt) {
  auto target = std::make_unique<Target>();
  VRefPtr<VMessage> message = AdoptRef(new VMessage);
  ASSERT_TRUE(message->PostTo(target.get()));
  target.reset();
  // Runs (its default hands it to nobody) and is answered.
  EXPECT_TRUE(VTask::ExecuteMessages(false));
  EXPECT_TRUE(message->Answered());
}

// ------------------------------------------------------------------ coalescing

TEST_F(VMessageTest, AQueuedMessageAbsorbsANewOneOfTheSameSignatureWhateverItsTarget) {
  Target first;
  Target second;
  // The arguments are the signature and the answer to whether a queued message absorbs a newcomer.
  VRefPtr<Probe> queued = AdoptRef(new Probe(7, true));
  VRefPtr<Probe> absorbed = AdoptRef(new Probe(7, true));
  VRefPtr<Probe> other = AdoptRef(new Probe(8, true));
  VRefPtr<Probe> plain1 = AdoptRef(new Probe(0, true));
  VRefPtr<Probe> plain2 = AdoptRef(new Probe(0, true));
  ASSERT_TRUE(queued->PostTo(&first));
  // Absorbed by queued although it names another target. The post answers false, and the message
  // is never bound.
  EXPECT_FALSE(absorbed->PostTo(&second));
  EXPECT_FALSE(absorbed->IsInFlight());
  EXPECT_TRUE(other->PostTo(&second));
  // A signature of 0 never merges.
  EXPECT_TRUE(plain1->PostTo(&first));
  EXPECT_TRUE(plain2->PostTo(&first));
  // These are queued, plain1 and plain2; other waits in the same queue but for the second target.
  EXPECT_EQ(VTaskMgr::CountMessagesFor(&first), 3u);
  VTask::ExecuteMessages(false);
  EXPECT_EQ(queued->fRuns.load() + other->fRuns.load() + plain1->fRuns.load() + plain2->fRuns.load(), 4);
  EXPECT_EQ(absorbed->fRuns.load(), 0);
  // Free again, it is absorbed no more once the queue is empty.
  EXPECT_TRUE(absorbed->PostTo(&second));
  VTask::ExecuteMessages(false);
  EXPECT_EQ(absorbed->fRuns.load(), 1);
}

TEST_F(VMessageTest, AQueuedMessageThatDoesNotAbsorbLetsTheNewOneIn) {
  Target target;
  // The signatures are equal, but the queued message declines to absorb, so both are queued and
  // both run.
  VRefPtr<Probe> first = AdoptRef(new Probe(7, false));
  VRefPtr<Probe> second = AdoptRef(new Probe(7, false));
  ASSERT_TRUE(first->PostTo(&target));
  ASSERT_TRUE(second->PostTo(&target));
  VTask::ExecuteMessages(false);
  EXPECT_EQ(target.fCount.load(), 2);
}

// ------------------------------------------------------------------ sending

TEST_F(VMessageTest, ASendWaitsUntilTheMessageRanOnTheTargetsTask) {
  MessageLoop loop;
  Target target(loop.Task());
  for (bool withLimit : {false, true}) {
    VRefPtr<Probe> message = AdoptRef(new Probe);
    EXPECT_TRUE(withLimit ? message->SendTo(&target, 10000) : message->SendTo(&target));
    EXPECT_EQ(message->fRuns.load(), 1);
    EXPECT_EQ(message->fRanOn.load(), loop.Task());
    EXPECT_TRUE(message->Answered());
  }
  // From a thread that is no task, too.
  std::thread([&] {
    // The thread has no queue of its own to serve; it just blocks until the message has run.
    VRefPtr<Probe> message = AdoptRef(new Probe);
    EXPECT_TRUE(message->SendTo(&target));
    EXPECT_EQ(message->fRanOn.load(), loop.Task());
  }).join();
  // The target's own task runs it at once.
  Target here;
  VRefPtr<Probe> message = AdoptRef(new Probe);
  EXPECT_TRUE(message->SendTo(&here));
  EXPECT_EQ(message->fRanOn.load(), VTask::GetCurrent());
}

TEST_F(VMessageTest, ASendThatTimesOutBeforeTheTargetBeganIsGivenUp) {
  MessageLoop loop;
  Target target(loop.Task());
  Gate gate;
  // Occupies the loop's task until the gate opens, so a message sent meanwhile cannot begin and
  // its time is sure to fall first.
  VRefPtr<Probe> blocker = BlockTask(loop.Task(), &gate);
  // A limit of 0 gives up without waiting, and 20 shows that the full time is waited.
  for (int32_t timeout : {0, 20}) {
    SCOPED_TRACE(timeout);
    VRefPtr<Probe> message = AdoptRef(new Probe);
    const auto start = Clock::now();
    EXPECT_FALSE(message->SendTo(&target, timeout));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(timeout));
    EXPECT_TRUE(message->Aborted());
    EXPECT_FALSE(message->IsInFlight());
    // Given up, it no longer waits in the target's queue.
    EXPECT_EQ(loop.Task()->CountMessagesFor(&target), 0u);
  }
  gate.Open();
  VRefPtr<Probe> after = AdoptRef(new Probe);
  EXPECT_TRUE(after->SendTo(&target));
  // Only the last message ran: those given up did not run late once the task was free.
  EXPECT_EQ(target.fCount.load(), 1);
}

// The message must begin before the send's time falls, which a loaded
// machine may not let it do: the limit doubles until it began in time.
TEST_F(VMessageTest, ASendWhoseTimeFallsWhileTheMessageRunsWaitsForItsEnd) {
  MessageLoop loop;
  Target target(loop.Task());
  // Tells the opener which thread to watch, so it can see the sender fall asleep before it starts
  // counting the time.
  std::atomic<pid_t> sender{0};
  for (int32_t limit = 5;; limit *= 2) {
    SCOPED_TRACE(limit);
    Gate gate;
    VRefPtr<Probe> message = AdoptRef(new Probe);
    // The message begins and then stops at the gate, which keeps it running while the sender's
    // time falls.
    message->fGate = &gate;
    std::thread opener([&] {
      // Also returns when the message was given up, since it would then never begin and the opener
      // could not be joined.
      Eventually([&] { return message->fBegan.load() || message->Aborted(); });
      if (!message->fBegan.load()) return;
      // The sender waits, and its time falls while the message runs.
      testing::EventuallyAsleep(sender);
      // Counted from when the sender already waits, so its limit is over at least 20 ms before the
      // message can end.
      std::this_thread::sleep_for(std::chrono::milliseconds(limit) + 20ms);
      gate.Open();
    });
    sender.store(testing::ThreadID());
    const auto start = Clock::now();
    const bool answered = message->SendTo(&target, limit);
    const auto took = Clock::now() - start;
    opener.join();
    if (!message->fBegan.load()) {
      // Given up before it began, as it should be.
      EXPECT_FALSE(answered);
      // The limit goes 5, 10, 20 and so on up to 5120. At 10240 this fails and ends the test
      // instead of doubling for ever.
      ASSERT_LT(limit, 10000);
      continue;
    }
    EXPECT_TRUE(answered);
    // The send returned true after more than its limit: once the message has begun, the limit no
    // longer ends the wait.
    EXPECT_GE(took, std::chrono::milliseconds(limit) + 20ms);
    EXPECT_TRUE(message->Answered());
    EXPECT_FALSE(message->Aborted());
    break;
  }
}

TEST_F(VMessageTest, ABlockedSenderShowsThatItWaitsForAReply) {
  MessageLoop loop;
  Target target(loop.Task());
  Gate gate;
  VRefPtr<Probe> blocker = BlockTask(loop.Task(), &gate);
  // The sender is a VTask here because the waiting reason is read from the task object.
  VRefPtr<VTask> sender = AdoptRef(new VTask(0, eTaskStylePreemptive, [&] {
    VRefPtr<Probe> message = AdoptRef(new Probe);
    EXPECT_TRUE(message->SendTo(&target));
  }));
  ASSERT_TRUE(sender->Run());
  // Checked before the gate opens, since the reason is cleared as soon as the reply arrives.
  EXPECT_TRUE(Eventually([&] { return sender->GetWaitingReason() == eWaitingForReply; }));
  gate.Open();
  EXPECT_TRUE(sender->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_EQ(sender->GetWaitingReason(), eWaitingForNothing);
  VTaskMgr::PurgeDeadTasks();
}

// ------------------------------------------------------------------ waiting while serving

TEST_F(VMessageTest, TwoTasksThatPostAndWaitForEachOtherNeverBlock) {
  MessageLoop loopA;
  MessageLoop loopB;
  Target onA(loopA.Task());
  Target onB(loopB.Task());
  // A message run on one task posts to the other and waits for it; the
  // other does the same back, from inside that wait, and so on.
  class PingPong : public VMessage {
   public:
    PingPong(IMessageable* inOther, IMessageable* inSelf, int inDepth)
        : fOther(inOther), fSelf(inSelf), fDepth(inDepth) {}
    // Runs on fSelf's task and hands a message one level shallower to the other side with the two
    // targets swapped. Starting from 6, depths 6, 4, 2 and 0 run on A and 5, 3 and 1 on B, each
    // inside the wait of an earlier one on the same task.
    void DoExecute() override {
      if (fDepth == 0) return;
      VRefPtr<PingPong> next = AdoptRef(new PingPong(fSelf, fOther, fDepth - 1));
      // False as soon as this wait fails or any deeper one did, so the first message carries the
      // result of the whole chain.
      fOK = next->PostToAndWaitExecutingMessages(fOther, 10000) && next->fOK;
    }
    IMessageable* fOther;
    IMessageable* fSelf;
    int fDepth;
    bool fOK = true;
  };
  VRefPtr<PingPong> first = AdoptRef(new PingPong(&onB, &onA, 6));
  EXPECT_TRUE(first->SendTo(&onA, 10000));
  EXPECT_TRUE(first->fOK);
}

TEST_F(VMessageTest, PostAndWaitGivesUpAtItsTimeAndServesItsOwnQueueMeanwhile) {
  MessageLoop loop;
  Target target(loop.Task());
  Gate gate;
  VRefPtr<Probe> blocker = BlockTask(loop.Task(), &gate);
  Target here;
  VRefPtr<Probe> mine = AdoptRef(new Probe);
  // Stays in the main task's queue. Nothing below calls ExecuteMessages, so it can be answered
  // only from inside the wait that follows.
  ASSERT_TRUE(mine->PostTo(&here));
  VRefPtr<Probe> message = AdoptRef(new Probe);
  const auto start = Clock::now();
  EXPECT_FALSE(message->PostToAndWaitExecutingMessages(&target, 40));
  // Allows 5 ms less than the limit of 40.
  EXPECT_GE(Clock::now() - start, 35ms);
  EXPECT_TRUE(message->Aborted());
  EXPECT_EQ(loop.Task()->CountMessagesFor(&target), 0u);
  EXPECT_TRUE(mine->Answered());
  // The loop's task has to be free before the next waits, one of which has no limit.
  gate.Open();

  // Without limit, and with a limit that is not reached.
  for (bool withLimit : {false, true}) {
    VRefPtr<Probe> ok = AdoptRef(new Probe);
    EXPECT_TRUE(withLimit ? ok->PostToAndWaitExecutingMessages(&target, 10000)
                          : ok->PostToAndWaitExecutingMessages(&target));
    EXPECT_EQ(ok->fRanOn.load(), loop.Task());
  }
  // A thread that is no task waits like a sender.
  std::thread([&] {
    VRefPtr<Probe> ok = AdoptRef(new Probe);
    EXPECT_TRUE(ok->PostToAndWaitExecutingMessages(&target));
    EXPECT_EQ(ok->fRanOn.load(), loop.Task());
  }).join();
}

TEST_F(VMessageTest, PostAndWaitToATargetOnTheCallersTaskRunsAtOnce) {
  Target here;
  VRefPtr<Probe> message = AdoptRef(new Probe);
  // The calling task is the one that would serve the message, so it is run directly.
  EXPECT_TRUE(message->PostToAndWaitExecutingMessages(&here));
  EXPECT_EQ(message->fRuns.load(), 1);
}

// ------------------------------------------------------------------ cancelling

// Three messages to each target, posted by turns.
bool PostByTurns(Target* inFirst, std::vector<VRefPtr<Probe>>* outFirst, Target* inSecond,
                 std::vector<VRefPtr<Probe>>* outSecond) {
  // The two targets' messages alternate in the queue, so cancelling one target's has to pick them
  // out from between the others.
  for (int i = 0; i < 3; ++i) {
    outFirst->push_back(AdoptRef(new Probe));
    outSecond->push_back(AdoptRef(new Probe));
    if (!outFirst->back()->PostTo(inFirst) || !outSecond->back()->PostTo(inSecond)) return false;
  }
  return true;
}

TEST_F(VMessageTest, CancellingByTargetAbortsExactlyItsMessagesAndReleasesTheirSenders) {
  MessageLoop loop;
  Target cancelled(loop.Task());
  Target kept(loop.Task());
  Gate gate;
  VRefPtr<Probe> blocker = BlockTask(loop.Task(), &gate);

  std::vector<VRefPtr<Probe>> mine, others;
  ASSERT_TRUE(PostByTurns(&cancelled, &mine, &kept, &others));
  VRefPtr<Probe> delayed = AdoptRef(new Probe);
  // The delay is far longer than the test, so this message is still pending when it is cancelled.
  // It counts for its target although it is not yet due.
  ASSERT_TRUE(delayed->PostTo(&cancelled, false, 60000));
  // The value -1 means that the send has not returned yet.
  std::atomic<int> sendResult{-1};
  std::thread sender([&] {
    VRefPtr<Probe> sent = AdoptRef(new Probe);
    sendResult.store(sent->SendTo(&cancelled) ? 1 : 0);
  });
  // Three messages posted by turns, the delayed one and the one being sent make five. Waiting for
  // that count makes sure the sender is already bound when the cancelling starts.
  ASSERT_TRUE(Eventually([&] { return VTaskMgr::CountMessagesFor(&cancelled) == 5; }));
  EXPECT_EQ(VTaskMgr::CountMessagesFor(&kept), 3u);

  VTaskMgr::CancelMessages(&cancelled);
  // The send has no limit, so this join returns only because cancelling released the sender.
  sender.join();
  EXPECT_EQ(sendResult.load(), 0);
  EXPECT_EQ(VTaskMgr::CountMessagesFor(&cancelled), 0u);
  EXPECT_EQ(VTaskMgr::CountMessagesFor(&kept), 3u);
  EXPECT_TRUE(delayed->Aborted());
  for (auto& message : mine) EXPECT_TRUE(message->Aborted());

  // The others run.
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return others.back()->Answered(); }));
  for (auto& message : others) EXPECT_TRUE(message->Answered());
  // The blocker was still running during the cancelling, so none of the five had reached the
  // target.
  EXPECT_EQ(cancelled.fCount.load(), 0);
}

// The task takes the messages queued behind a running one together once it
// ends; those it has not reached yet are still cancelled and given up.
TEST_F(VMessageTest, MessagesQueuedBehindARunningOneAreStillCancelledAndGivenUp) {
  MessageLoop loop;
  Target cancelled(loop.Task());
  Target kept(loop.Task());
  Gate first;
  Gate second;
  VRefPtr<Probe> blocker = BlockTask(loop.Task(), &first);
  VRefPtr<Probe> next = AdoptRef(new Probe);
  // When the first gate opens, this message begins and holds the task at the second gate, with the
  // rest already taken from the queue behind it.
  next->fGate = &second;
  ASSERT_TRUE(next->PostTo(&kept));
  std::vector<VRefPtr<Probe>> mine, others;
  ASSERT_TRUE(PostByTurns(&cancelled, &mine, &kept, &others));
  VRefPtr<Probe> sent = AdoptRef(new Probe);
  std::atomic<int> sendResult{-1};
  std::thread sender([&] { sendResult.store(sent->SendTo(&kept, 100) ? 1 : 0); });
  // Queued behind the others, unless a loaded machine let its time fall first.
  ASSERT_TRUE(Eventually([&] { return loop.Task()->CountMessagesFor(&kept) == 5 || sendResult.load() != -1; }));
  // From here on the task works through what it has taken, and stops in next.
  first.Open();
  ASSERT_TRUE(Eventually([&] { return next->fBegan.load(); }));

  // Messages already taken but not yet begun are still counted and can still be cancelled.
  EXPECT_EQ(loop.Task()->CountMessagesFor(&cancelled), 3u);
  loop.Task()->CancelMessages(&cancelled);
  EXPECT_EQ(loop.Task()->CountMessagesFor(&cancelled), 0u);
  for (auto& message : mine) EXPECT_TRUE(message->Aborted());
  sender.join();
  EXPECT_EQ(sendResult.load(), 0);
  // The three in others remain. The one being sent was given up when its 100 ms ran out, and next
  // is running, so it no longer counts.
  EXPECT_EQ(loop.Task()->CountMessagesFor(&kept), 3u);

  second.Open();
  ASSERT_TRUE(Eventually([&] { return others.back()->Answered(); }));
  for (auto& message : others) EXPECT_EQ(message->fRuns.load(), 1);
  EXPECT_EQ(sent->fRuns.load(), 0);
  EXPECT_EQ(cancelled.fCount.load(), 0);
}

TEST_F(VMessageTest, CancellingKeepsTheOrderOfTheMessagesLeft) {
  Target cancelled;
  Target kept;
  // Needs no lock, as posting and running both happen on the main task.
  std::vector<int> order;
  for (int i = 0; i < 6; ++i) {
    VRefPtr<Ordered> message = AdoptRef(new Ordered(&order, i));
    ASSERT_TRUE(message->PostTo(i % 2 == 0 ? &kept : &cancelled));
  }
  VTask::GetCurrent()->CancelMessages(&cancelled);
  VTask::ExecuteMessages(false);
  // The even numbers went to kept; 1, 3 and 5 were cancelled from between them.
  EXPECT_EQ(order, (std::vector<int>{0, 2, 4}));
}

// ------------------------------------------------------------------ a task that ends

TEST_F(VMessageTest, SendersToATaskThatEndsAreAlwaysReleased) {
  // Senders bind to the task while it ends: each send must come back, ran
  // or refused, never left waiting for a queue that nobody serves.
  for (int round = 0; round < 30; ++round) {
    // Serves its queue three times for at most a millisecond and then ends, so the 60 sends of a
    // round fall before, during and after its end.
    VRefPtr<VTask> task = AdoptRef(new VTask(0, eTaskStylePreemptive, [] {
      for (int i = 0; i < 3; ++i) VTask::ExecuteMessagesWithTimeout(1, false);
    }));
    Target target(task.Get());
    ASSERT_TRUE(task->Run());
    testing::RunOnTasks(3, [&](int) {
      for (int i = 0; i < 20; ++i) {
        VRefPtr<Probe> message = AdoptRef(new Probe);
        // Sent without a limit: a sender that was not released would hang here. A refused or
        // aborted send must also not have run.
        if (!message->SendTo(&target)) {
          EXPECT_FALSE(message->Answered());
          EXPECT_EQ(message->fRuns.load(), 0);
        }
      }
    });
    EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
    // Its queue takes nothing any more.
    VRefPtr<Probe> late = AdoptRef(new Probe);
    EXPECT_FALSE(task->AddMessage(late.Get()));
    // The refused message is held by the test alone; the dead task took no reference.
    EXPECT_EQ(late->GetRefCount(), 1u);
  }
  VTaskMgr::PurgeDeadTasks();
}

// ------------------------------------------------------------------ functions

TEST_F(VMessageTest, FunctionsRunOnTheTaskTheyArePostedTo) {
  MessageLoop loop;
  std::atomic<VTask*> ranOn{nullptr};
  // Capturing by reference works because the call returns only after the function has run.
  VFunctionMessage::PostToAndWait(loop.Task(), [&] { ranOn.store(VTask::GetCurrent()); });
  EXPECT_EQ(ranOn.load(), loop.Task());

  // Posted to the calling task, it runs later.
  bool ran = false;
  // The function refers to a local variable, so it has to run before the test ends; the
  // ExecuteMessages below sees to that.
  VFunctionMessage::PostFunctionTo(VTask::GetCurrent(), [&] { ran = true; });
  EXPECT_FALSE(ran);
  VTask::ExecuteMessages(false);
  EXPECT_TRUE(ran);

  // To the main task: from the main task, or when asked, at once.
  ran = false;
  VFunctionMessage::PostToMainTaskAndWait([&] { ran = true; });
  EXPECT_TRUE(ran);
  ran = false;
  VFunctionMessage::PostToMainTask([&] { ran = true; }, true);
  EXPECT_TRUE(ran);
  ran = false;
  VFunctionMessage::PostToMainTask([&] { ran = true; });
  EXPECT_FALSE(ran);
  VTask::ExecuteMessages(false);
  EXPECT_TRUE(ran);
  // Without a task the function is not run and the call returns instead of waiting.
  VFunctionMessage::PostToAndWait(nullptr, [] { FAIL(); });
}

TEST_F(VMessageTest, AnotherTaskWaitsForTheMainTaskToRunItsFunction) {
  std::atomic<VTask*> ranOn{nullptr};
  VRefPtr<VTask> task = AdoptRef(new VTask(0, eTaskStylePreemptive, [&] {
    // Waits for the main task, which is itself waiting for this task to die. It can end only
    // because that wait serves messages.
    VFunctionMessage::PostToMainTaskAndWait([&] { ranOn.store(VTask::GetCurrent()); });
  }));
  ASSERT_TRUE(task->Run());
  // The main task serves its messages while it waits.
  EXPECT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_EQ(ranOn.load(), VTaskMgr::GetMainTask());
  VTaskMgr::PurgeDeadTasks();
}

// ------------------------------------------------------------------ stress

TEST_F(VMessageTest, ManyTasksPostSendCoalesceAndCancelAtOnce) {
  constexpr int kLoops = 3;
  constexpr int kSenders = 4;
  constexpr int kRounds = 150;
  std::vector<std::unique_ptr<MessageLoop>> loops;
  std::vector<std::unique_ptr<Target>> targets;
  for (int i = 0; i < kLoops; ++i) {
    loops.push_back(std::make_unique<MessageLoop>());
    targets.push_back(std::make_unique<Target>(loops.back()->Task()));
  }
  // Has a signature but declines to absorb, so the signature is looked at while every accepted
  // message still runs on its own. Counting the runs shows one that was executed twice.
  class Counted : public VMessage {
   public:
    explicit Counted(uint32_t inSignature) : fSignature(inSignature) {}
    uint32_t GetCoalescingSignature() const override { return fSignature; }
    bool DoCoalesce(const VMessage&) override { return false; }
    void DoExecute() override { fRuns.fetch_add(1); }
    std::atomic<int> fRuns{0};
    // Written by the sending task and read after all senders have ended, so it needs no atomic.
    bool fTaken = false;
    uint32_t fSignature;
  };
  // One list for each sender. A sender adds to its own list alone, which is why the lists are not
  // locked.
  std::vector<std::vector<VRefPtr<Counted>>> sent(kSenders);
  testing::RunOnTasks(kSenders, [&](int inSender) {
    for (int round = 0; round < kRounds; ++round) {
      IMessageable* target = targets[static_cast<size_t>((inSender + round) % kLoops)].get();
      // Every fifth round carries a signature shared by that sender's messages, for example 102
      // for sender 2; the others carry 0, which never merges.
      VRefPtr<Counted> message = AdoptRef(new Counted(round % 5 == 0 ? 100 + static_cast<uint32_t>(inSender) : 0));
      switch (round % 6) {
        case 0:
        case 1:
          message->fTaken = message->PostTo(target);
          break;
        case 2:
          message->fTaken = message->SendTo(target);
          EXPECT_EQ(message->fTaken, message->Answered());
          break;
        case 3:
          // Case 3 covers rounds 3, 9, 15 and so on, all of them odd, so the limit is 3 or 1.
          // Times this short let many sends end close to the moment their message begins.
          message->fTaken = message->SendTo(target, round % 4);
          EXPECT_EQ(message->fTaken, message->Answered());
          break;
        case 4:
          message->fTaken = message->PostToAndWaitExecutingMessages(target, 1000);
          EXPECT_EQ(message->fTaken, message->Answered());
          break;
        case 5:
          // Cancels whatever waits for this target, the other senders' messages included. This
          // round's own message is never sent and stays neither answered nor aborted.
          VTaskMgr::CancelMessages(target);
          break;
      }
      sent[static_cast<size_t>(inSender)].push_back(message);
    }
  });
  // Ending the tasks aborts what they left: every message taken has ended,
  // and each exactly once.
  for (auto& loop : loops) loop->Stop();
  for (auto& messages : sent) {
    for (auto& message : messages) {
      EXPECT_FALSE(message->Answered() && message->Aborted());
      // An aborted or unsent message must not have run, and an answered one exactly once.
      EXPECT_EQ(message->fRuns.load(), message->Answered() ? 1 : 0);
      // Being taken does not mean that it ran, because a posted message may still be cancelled or
      // dropped with its task.
      if (message->fTaken) {
        EXPECT_TRUE(message->Answered() || message->Aborted());
      }
      EXPECT_FALSE(message->IsInFlight());
    }
  }
}

// Two threads post or send the same free message at the same moment: one
// binds it, the other finds it in flight and leaves it as it is (a post
// answers true for it, the other ways false). It runs once.
TEST_F(VMessageTest, OfTwoThreadsPostingOneFreeMessageAtOnceOneBindsIt) {
  enum Way { kPost, kDelayedPost, kSend, kPostToContext };
  struct Case {
    const char* name;
    Way way;
    // What the thread that finds the message in flight is told; the one that binds it gets true.
    bool loserAnswer;
  };
  const Case cases[] = {
      {"post", kPost, true},
      {"delayed post", kDelayedPost, true},
      {"send", kSend, false},
      {"post to the context", kPostToContext, false},
  };
  constexpr int kTrials = 100;
  // Spins: each step of a trial is short.
  auto await = [](auto inCondition) {
    // Turns a step that never comes true into a failed check instead of a hang.
    const auto deadline = Clock::now() + 10s;
    while (!inCondition()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  };

  // The server runs its messages only when told: nothing runs before both
  // posters are done, so the second cannot come after the message ended.
  std::atomic<int> serve{0};
  std::atomic<int> served{0};
  VRefPtr<VTask> server = AdoptRef(new VTask(0, eTaskStylePreemptive, [&] {
    // Serves round n once serve has reached n, and a negative value ends the task. Storing served
    // after the messages have run tells the test that the round is over.
    for (int round = 1;; ++round) {
      while (serve.load() >= 0 && serve.load() < round) std::this_thread::yield();
      if (serve.load() < 0) return;
      VTask::ExecuteMessages(false);
      served.store(round);
    }
  }));
  Target target(server.Get());
  ASSERT_TRUE(server->Run());
  VRefPtr<VMessagingContext> context = AdoptRef(target.RetainMessagingContext());

  // The racers read current and message without a lock. The test changes them only while both
  // racers wait for the next start, and raising start publishes the change.
  const Case* current = nullptr;
  VRefPtr<Probe> message;
  std::atomic<int> start{0};
  std::atomic<int> ready{0};
  std::atomic<int> returned{0};
  std::atomic<bool> answers[2];
  auto racer = [&](int inIndex) {
    // Both racers add 1 to ready and spin while it is odd, so the first to come waits for the
    // second. The test starts no new trial until both have returned, so ready cannot turn odd
    // again under a racer that still spins.
    for (int trial = 1;; ++trial) {
      while (start.load() >= 0 && start.load() < trial) std::this_thread::yield();
      if (start.load() < 0) return;
      // Both leave the start together.
      ready.fetch_add(1);
      while (ready.load() % 2 != 0) std::this_thread::yield();
      switch (current->way) {
        case kPost:
          answers[inIndex] = message->PostTo(&target);
          break;
        case kDelayedPost:
          // The time lies in the past, so the message is held as a delayed one but is due as soon
          // as the test calls _CheckDelayedMessages.
          answers[inIndex] = message->PostTo(&target, false, -1000);
          break;
        case kSend:
          answers[inIndex] = message->SendTo(&target);
          break;
        case kPostToContext:
          answers[inIndex] = message->SendOrPostTo(context.Get(), 0, false, false, 0);
          break;
      }
      // Raised after the answer is stored, so the test may read both answers once it sees 2.
      returned.fetch_add(1);
    }
  };
  std::thread first(racer, 0);
  std::thread second(racer, 1);
  // Also when a check gives up half-way.
  struct Ending {
    // Runs its function when it goes out of scope. It is declared after the threads and so is
    // destroyed before them; a failed ASSERT thus still joins them, where destroying a joinable
    // thread would end the process.
    std::function<void()> fEnd;
    ~Ending() { fEnd(); }
  } ending{[&] {
    // Both stop signals come before the joins: a racer may still be blocked in a send, and it is
    // released when the server's task ends.
    start.store(-1);
    serve.store(-1);
    first.join();
    second.join();
    EXPECT_TRUE(server->WaitForDeath(qorv::testing::kPatienceMs));
    VTaskMgr::PurgeDeadTasks();
  }};

  // Counts on across the cases, because start, serve and the loops in the threads are never set
  // back. The variable run starts again at 1 with each new message.
  int trial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    message = AdoptRef(new Probe);
    for (int run = 1; run <= kTrials; ++run) {
      // Has to be cleared before start is raised, or a quick racer's count would be lost.
      returned.store(0);
      start.fetch_add(1);
      ++trial;
      // Queued (or delayed) once; a sender that bound it waits for its run.
      ASSERT_TRUE(await([&] {
        // With a send, the loser alone has returned, since the winner waits for a run that has not
        // been allowed yet. In the other cases both are back. The queue holds the message once in
        // each case.
        return returned.load() == (c.way == kSend ? 1 : 2) && VTaskMgr::CountMessagesFor(&target) == 1;
      }));
      EXPECT_TRUE(message->IsInFlight());
      // Moves the message that is due into the server's queue; otherwise the round served next
      // would find nothing to run.
      if (c.way == kDelayedPost) VTaskMgr::_CheckDelayedMessages();
      serve.store(trial);
      ASSERT_TRUE(await([&] { return served.load() == trial && returned.load() == 2; }));
      // Adds the two answers as 0 or 1: two when the loser is told true, one when it is told
      // false.
      EXPECT_EQ(answers[0] + answers[1], c.loserAnswer ? 2 : 1);
      EXPECT_TRUE(message->Answered());
      EXPECT_FALSE(message->Aborted());
      // The same message is used for all runs of a case, so the count must equal the number of the
      // run. A double binding would put it ahead.
      ASSERT_EQ(message->fRuns.load(), run);
    }
  }
}

}  // namespace
}  // namespace qorv
