#include "runtime/VMessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/IMessageable.h"
#include "runtime/VMessage.h"
#include "runtime/VTask.h"
#include "tests/runtime/MessagingTestSupport.h"

namespace qorv {

// Holds a queue's lock as the calling task would.
class VMessageQueueTester {
 public:
  explicit VMessageQueueTester(VMessageQueue* inQueue) : fQueue(inQueue) {}
  bool Lock() {
    fQueue->fLock.lock();
    return true;
  }
  bool TryToLock() { return fQueue->fLock.try_lock(); }
  void Unlock() { fQueue->fLock.unlock(); }

 private:
  VMessageQueue* fQueue;
};

namespace {

using namespace std::chrono_literals;
using testing::BlockTask;
using testing::Gate;
using testing::Eventually;
using testing::EventuallyAsleep;
using testing::HangWatch;
using testing::kBeyondPatienceMs;
using testing::StallWatch;
using testing::MessageLoop;
using testing::Probe;
using testing::Target;

VRefPtr<VMessageQueue> MakeQueue() { return AdoptRef(new VMessageQueue); }

TEST(VMessageQueue, MessagesComeOutInTheirOrderAndCountByTarget) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  Target first;
  Target second;
  std::vector<VRefPtr<VMessage>> messages;
  const uint32_t stamp = queue->GetStamp();
  for (int i = 0; i < 5; ++i) {
    messages.push_back(AdoptRef(new VMessage));
    ASSERT_TRUE(messages.back()->ActivateContext(i < 3 ? &first : &second));
    ASSERT_TRUE(queue->AddMessage(messages.back().Get()));
  }
  VRefPtr<VMessage> unbound = AdoptRef(new VMessage);
  ASSERT_TRUE(queue->AddMessage(unbound.Get()));
  EXPECT_EQ(queue->GetStamp() - stamp, 6u);
  EXPECT_EQ(queue->CountMessages(), 6u);
  EXPECT_EQ(queue->CountMessagesFor(&first), 3u);
  EXPECT_EQ(queue->CountMessagesFor(&second), 2u);
  EXPECT_EQ(queue->CountMessagesFor(nullptr), 1u);

  // Removed without abort.
  EXPECT_TRUE(queue->RemoveMessage(messages[1].Get()));
  EXPECT_FALSE(queue->RemoveMessage(messages[1].Get()));
  EXPECT_FALSE(messages[1]->Aborted());
  EXPECT_EQ(messages[1]->GetRefCount(), 1u);

  for (size_t i : {0u, 2u, 3u, 4u}) {
    VMessage* taken = queue->RetainMessage();
    EXPECT_EQ(taken, messages[i].Get());
    taken->Release();
  }
  VMessage* last = queue->RetainMessage();
  EXPECT_EQ(last, unbound.Get());
  last->Release();
  EXPECT_EQ(queue->RetainMessage(), nullptr);
  EXPECT_TRUE(queue->IsEmpty());
  for (auto& message : messages) message->ActivateContext(nullptr);
}

TEST(VMessageQueue, AWakeUpEndsTheWaitWithoutAMessageAndIsReportedOnce) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  VRefPtr<VMessage> message = AdoptRef(new VMessage);
  ASSERT_TRUE(queue->AddMessage(message.Get()));
  queue->SetEvent();
  bool timedOut = true;
  EXPECT_EQ(queue->RetainMessageWithTimeout(5000, &timedOut), nullptr);
  EXPECT_FALSE(timedOut);
  // The queued message stays for the next call.
  VMessage* taken = queue->RetainMessageWithTimeout(5000, &timedOut);
  EXPECT_EQ(taken, message.Get());
  EXPECT_FALSE(timedOut);
  taken->Release();
  EXPECT_EQ(queue->RetainMessageWithTimeout(1, &timedOut), nullptr);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(queue->RetainMessageWithTimeout(0, nullptr), nullptr);
}

TEST(VMessageQueue, ANudgeEndsOneWaitWithoutReportingAWakeUp) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  queue->Nudge();
  bool timedOut = false;
  {
    // The limit outlasts the patience: the nudge must end the wait.
    HangWatch watch([&] { queue->SetEvent(); });
    EXPECT_EQ(queue->RetainMessageWithTimeout(kBeyondPatienceMs, &timedOut), nullptr);
    EXPECT_TRUE(watch.End());
  }
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(queue->RetainMessageWithTimeout(1, &timedOut), nullptr);
  EXPECT_TRUE(timedOut);
  // It hides no message.
  VRefPtr<VMessage> message = AdoptRef(new VMessage);
  queue->Nudge();
  ASSERT_TRUE(queue->AddMessage(message.Get()));
  VMessage* taken = queue->RetainMessageWithTimeout(5000, &timedOut);
  EXPECT_EQ(taken, message.Get());
  EXPECT_FALSE(timedOut);
  if (taken != nullptr) taken->Release();
}

TEST(VMessageQueue, AWakeUpStaysPendingUntilAWaitReportsIt) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  VRefPtr<VMessage> message = AdoptRef(new VMessage);
  queue->SetEvent();
  ASSERT_TRUE(queue->AddMessage(message.Get()));
  // Taking the last message does not swallow the wake-up: the next wait
  // reports it at once.
  VMessage* taken = queue->RetainMessage();
  EXPECT_EQ(taken, message.Get());
  taken->Release();
  bool timedOut = true;
  {
    // The limit outlasts the patience: the pending wake-up must end the wait.
    HangWatch watch([&] { queue->Nudge(); });
    EXPECT_EQ(queue->RetainMessageWithTimeout(kBeyondPatienceMs, &timedOut), nullptr);
    EXPECT_TRUE(watch.End());
  }
  EXPECT_FALSE(timedOut);
  // Reported once.
  EXPECT_EQ(queue->RetainMessageWithTimeout(1, &timedOut), nullptr);
  EXPECT_TRUE(timedOut);
}

TEST(VMessageQueue, AWaitingConsumerGetsAMessageAddedFromAnotherThread) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  VRefPtr<VMessage> message = AdoptRef(new VMessage);
  std::atomic<pid_t> consumer{0};
  std::thread producer([&] {
    EventuallyAsleep(consumer);
    queue->AddMessage(message.Get());
  });
  bool timedOut = true;
  // The limit outlasts the patience: the message must end the wait.
  HangWatch watch([&] { queue->Nudge(); });
  consumer.store(testing::ThreadID());
  VMessage* taken = queue->RetainMessageWithTimeout(kBeyondPatienceMs, &timedOut);
  EXPECT_TRUE(watch.End());
  producer.join();
  EXPECT_EQ(taken, message.Get());
  EXPECT_FALSE(timedOut);
  if (taken != nullptr) taken->Release();
}

// Only a consumer that sleeps is woken: every message that comes while it
// sleeps, or is about to, must end its wait at once.
TEST(VMessageQueue, AConsumerThatFallsAsleepBetweenMessagesIsWokenForEachOne) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  constexpr int kMessages = 200;
  std::atomic<int> received{0};
  std::thread consumer([&] {
    while (received.load() < kMessages) {
      if (VMessage* message = queue->RetainMessageWithTimeout(kBeyondPatienceMs, nullptr)) {
        received.fetch_add(1);
        message->Release();
      }
    }
  });
  // A lost wake-up would cost a whole wait, past the patience.
  HangWatch watch([&] { queue->Nudge(); });
  for (int i = 0; i < kMessages; ++i) {
    // Each message finds the consumer at another point of its way to sleep.
    std::this_thread::sleep_for(std::chrono::microseconds(i % 6 * 50));
    VRefPtr<VMessage> message = AdoptRef(new VMessage);
    queue->AddMessage(message.Get());
    while (received.load() <= i) std::this_thread::yield();
  }
  consumer.join();
  EXPECT_TRUE(watch.End());
}

TEST(VMessageQueue, CancellingAbortsAndAClosedQueueTakesNothingMore) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  Target target;
  VRefPtr<VMessage> bound = AdoptRef(new VMessage);
  ASSERT_TRUE(bound->ActivateContext(&target));
  VRefPtr<VMessage> unbound = AdoptRef(new VMessage);
  ASSERT_TRUE(queue->AddMessage(bound.Get()));
  ASSERT_TRUE(queue->AddMessage(unbound.Get()));
  queue->CancelMessages(nullptr);
  EXPECT_EQ(queue->CountMessages(), 1u);
  queue->CancelMessages();
  EXPECT_TRUE(queue->IsEmpty());
  EXPECT_TRUE(bound->Aborted());
  EXPECT_FALSE(bound->IsInFlight());
  // Still open after a cancel.
  ASSERT_TRUE(queue->AddMessage(unbound.Get()));
  queue->Close();
  EXPECT_TRUE(queue->IsEmpty());
  EXPECT_FALSE(queue->AddMessage(unbound.Get()));
  EXPECT_EQ(unbound->GetRefCount(), 1u);
  // Wake-ups still work.
  queue->SetEvent();
  bool timedOut = true;
  EXPECT_EQ(queue->RetainMessageWithTimeout(5000, &timedOut), nullptr);
  EXPECT_FALSE(timedOut);
}

// An abort wakes the sender's queue, which takes that queue's lock. Were the
// cancelling queue's lock held meanwhile, a task holding the sender's queue
// and waiting for the cancelling queue would block both for ever.
TEST(VMessageQueue, CancellingHoldsNoQueueLockWhileItAborts) {
  MessageLoop target;
  MessageLoop sender;
  Target onTarget(target.Task());
  Gate gate;
  VRefPtr<Probe> blocker = BlockTask(target.Task(), &gate);
  // The sender serves its own queue while it waits for its message.
  VRefPtr<Probe> message = AdoptRef(new Probe);
  std::atomic<bool> answered{true};
  VFunctionMessage::PostFunctionTo(sender.Task(), [&] {
    answered.store(message->PostToAndWaitExecutingMessages(&onTarget, 10000));
  });
  ASSERT_TRUE(Eventually([&] { return target.Task()->CountMessagesFor(&onTarget) == 1; }));

  VRefPtr<VMessageQueue> cancelling = AdoptRef(target.Task()->RetainMessageQueue());
  VRefPtr<VMessageQueue> senderQueue = AdoptRef(sender.Task()->RetainMessageQueue());
  VMessageQueueTester senderLock(senderQueue.Get());
  VMessageQueueTester cancellingLock(cancelling.Get());
  ASSERT_TRUE(senderLock.Lock());
  std::atomic<pid_t> cancellerID{0};
  std::thread canceller([&] {
    cancellerID.store(testing::ThreadID());
    cancelling->CancelMessages(&onTarget);
  });
  // The canceller blocks in the abort, which waits for the sender's queue;
  // the cancelling queue must be free meanwhile.
  EXPECT_TRUE(EventuallyAsleep(cancellerID));
  const bool free = Eventually([&] { return cancellingLock.TryToLock(); });
  if (free) cancellingLock.Unlock();
  senderLock.Unlock();
  canceller.join();
  EXPECT_TRUE(free);
  EXPECT_TRUE(Eventually([&] { return !answered.load(); }));
  EXPECT_TRUE(message->Aborted());
  gate.Open();
}

// The consumer takes the plain messages behind the first one in one go; until
// their turn comes they stay queued for everybody else.
TEST(VMessageQueue, MessagesBehindTheOneTakenStayQueuedUntilTheirTurn) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  Target cancelled;
  Target kept;
  std::vector<VRefPtr<VMessage>> messages;
  for (int i = 0; i < 7; ++i) {
    messages.push_back(AdoptRef(new VMessage));
    ASSERT_TRUE(messages.back()->ActivateContext(i % 2 == 1 ? &cancelled : &kept));
    ASSERT_TRUE(queue->AddMessage(messages.back().Get()));
  }
  auto takeAndRelease = [&] {
    VMessage* taken = queue->RetainMessage();
    if (taken != nullptr) taken->Release();
    return taken;
  };
  EXPECT_EQ(takeAndRelease(), messages[0].Get());
  VRefPtr<VMessage> late = AdoptRef(new VMessage);
  ASSERT_TRUE(late->ActivateContext(&kept));
  ASSERT_TRUE(queue->AddMessage(late.Get()));
  EXPECT_EQ(queue->CountMessages(), 7u);
  EXPECT_EQ(takeAndRelease(), messages[1].Get());
  EXPECT_EQ(queue->CountMessagesFor(&cancelled), 2u);
  EXPECT_EQ(queue->CountMessagesFor(&kept), 4u);

  queue->CancelMessages(&cancelled);
  EXPECT_TRUE(messages[3]->Aborted());
  EXPECT_TRUE(messages[5]->Aborted());
  EXPECT_FALSE(messages[1]->Aborted());
  EXPECT_TRUE(queue->RemoveMessage(messages[4].Get()));
  EXPECT_FALSE(queue->RemoveMessage(messages[4].Get()));
  EXPECT_FALSE(messages[4]->Aborted());
  EXPECT_EQ(queue->CountMessages(), 3u);

  for (VMessage* expected : {messages[2].Get(), messages[6].Get(), late.Get()}) EXPECT_EQ(takeAndRelease(), expected);
  EXPECT_EQ(takeAndRelease(), nullptr);
  // Past them, the queue holds none of them any more.
  for (auto& message : messages) {
    EXPECT_EQ(message->GetRefCount(), 1u);
    message->ActivateContext(nullptr);
  }
  late->ActivateContext(nullptr);
}

// Were a message that may absorb later ones taken along with the others, a
// new one would slip past it.
TEST(VMessageQueue, AMessageThatMayAbsorbOthersStaysWhereCoalescingFindsIt) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  VRefPtr<VMessage> plain1 = AdoptRef(new VMessage);
  VRefPtr<VMessage> plain2 = AdoptRef(new VMessage);
  VRefPtr<Probe> absorbing = AdoptRef(new Probe(5, true));
  VRefPtr<VMessage> plain3 = AdoptRef(new VMessage);
  for (VMessage* message : {plain1.Get(), plain2.Get(), static_cast<VMessage*>(absorbing.Get()), plain3.Get()})
    ASSERT_TRUE(queue->AddMessage(message));
  std::vector<VMessage*> order;
  VMessage* taken = queue->RetainMessage();
  order.push_back(taken);
  taken->Release();
  VRefPtr<Probe> absorbed = AdoptRef(new Probe(5, true));
  EXPECT_FALSE(queue->AddMessage(absorbed.Get()));
  while ((taken = queue->RetainMessage()) != nullptr) {
    order.push_back(taken);
    taken->Release();
  }
  EXPECT_EQ(order, (std::vector<VMessage*>{plain1.Get(), plain2.Get(), absorbing.Get(), plain3.Get()}));
}

TEST(VMessageQueue, TheMessagesBehindTheOneTakenMeetWakeUpsClosingAndTheQueuesEnd) {
  Target target;
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing);
    VRefPtr<VMessageQueue> queue = MakeQueue();
    std::vector<VRefPtr<VMessage>> messages;
    for (int i = 0; i < 3; ++i) {
      messages.push_back(AdoptRef(new VMessage));
      ASSERT_TRUE(messages.back()->ActivateContext(&target));
      ASSERT_TRUE(queue->AddMessage(messages.back().Get()));
    }
    VMessage* taken = queue->RetainMessage();
    EXPECT_EQ(taken, messages[0].Get());
    taken->Release();
    // A wake-up still comes before them.
    queue->SetEvent();
    bool timedOut = true;
    EXPECT_EQ(queue->RetainMessageWithTimeout(5000, &timedOut), nullptr);
    EXPECT_FALSE(timedOut);
    taken = queue->RetainMessageWithTimeout(5000, &timedOut);
    EXPECT_EQ(taken, messages[1].Get());
    EXPECT_FALSE(timedOut);
    if (taken != nullptr) taken->Release();
    if (closing) {
      queue->Close();
      EXPECT_TRUE(messages[2]->Aborted());
      EXPECT_TRUE(queue->IsEmpty());
      EXPECT_EQ(queue->RetainMessage(), nullptr);
    } else {
      // Released, not aborted, with the queue.
      queue = nullptr;
      EXPECT_FALSE(messages[2]->Aborted());
    }
    for (auto& message : messages) {
      EXPECT_EQ(message->GetRefCount(), 1u);
      message->ActivateContext(nullptr);
    }
  }
}

TEST(VMessageQueue, ProducersCancellersAndRemoversNeverLoseOrDoubleAMessage) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  Target target;
  constexpr int kProducers = 4;
  constexpr int kEach = 400;
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::atomic<int> aborted{0};
  std::atomic<int> removed{0};
  std::atomic<int> destroyed{0};
  // Only the queue keeps it once it is added: a message looked at after
  // its last release is caught by the sanitizers.
  class Counted : public VMessage {
   public:
    Counted(std::atomic<int>* inAborted, std::atomic<int>* inDestroyed)
        : fAborted(inAborted), fDestroyed(inDestroyed) {}
    ~Counted() override {
      if (Aborted()) fAborted->fetch_add(1);
      fDestroyed->fetch_add(1);
    }
    std::atomic<int>* fAborted;
    std::atomic<int>* fDestroyed;
  };
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        VRefPtr<VMessage> message = AdoptRef(new Counted(&aborted, &destroyed));
        message->ActivateContext(i % 3 == 0 ? &target : nullptr);
        queue->AddMessage(message.Get());
        if (i % 7 == 3 && queue->RemoveMessage(message.Get())) removed.fetch_add(1);
        if (i % 50 == 0) queue->CancelMessages(&target);
      }
    });
  }
  std::thread counter([&] {
    while (!done.load()) (void)queue->CountMessagesFor(&target);
  });
  std::thread consumer([&] {
    while (!done.load() || !queue->IsEmpty()) {
      // As a task does: waits for one, then takes those behind it.
      for (VMessage* message = queue->RetainMessageWithTimeout(1, nullptr); message != nullptr;
           message = queue->RetainMessage()) {
        // Still bound: a cancel that reached it now would count it twice.
        taken.fetch_add(1);
        message->Release();
      }
    }
  });
  for (auto& thread : threads) thread.join();
  done.store(true);
  consumer.join();
  counter.join();
  queue = nullptr;
  EXPECT_EQ(destroyed.load(), kProducers * kEach);
  EXPECT_EQ(taken.load() + aborted.load() + removed.load(), kProducers * kEach);
}

// Producers post while the consumer keeps falling asleep and waking, as a
// task's loop does (a wait, then what is behind the message taken). Every
// message comes out once, in its producer's order, and no wait reports none
// while a message added before it began is queued. Producers in lock step
// post their next message only once the last is taken: then a wake-up lost
// between a message and the consumer's sleep is never made good by a later
// message, and a wait whose limit outlasts the patience runs out.
TEST(VMessageQueue, NoWakeUpIsLostBetweenProducersAndAWaitingConsumer) {
  struct Case {
    const char* fName;
    int fProducers;
    int32_t fWaitMs;
    bool fLockStep;
    bool fNudging;  // another thread keeps ending the consumer's waits
  };
  const Case cases[] = {
      {"six producers, waits of 13 ms", 6, 13, false, false},
      {"six producers, waits of 1 ms", 6, 1, false, false},
      {"six producers in lock step, waits past the patience", 6, kBeyondPatienceMs, true, false},
      {"one producer in lock step, waits past the patience", 1, kBeyondPatienceMs, true, false},
      {"six producers and a nudger, waits past the patience", 6, kBeyondPatienceMs, false, true},
  };
  constexpr int kEach = 2000;
  class Numbered : public VMessage {
   public:
    Numbered(int inProducer, int inNumber) : fProducer(inProducer), fNumber(inNumber) {}
    const int fProducer;
    const int fNumber;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    VRefPtr<VMessageQueue> queue = MakeQueue();
    const int total = c.fProducers * kEach;
    // Messages whose AddMessage has returned; those the consumer took, in
    // all and of each producer.
    std::atomic<int> added{0};
    std::atomic<int> taken{0};
    std::vector<std::atomic<int>> takenOf(static_cast<size_t>(c.fProducers));
    int blindWaits = 0;
    int timedOutWaits = 0;
    int outOfOrder = 0;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < c.fProducers; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          VRefPtr<VMessage> message = AdoptRef(new Numbered(p, i));
          queue->AddMessage(message.Get());
          added.fetch_add(1);
          if (c.fLockStep) {
            while (takenOf[static_cast<size_t>(p)].load() <= i && !done.load()) std::this_thread::yield();
          } else if (i % 97 == p) {
            // Now and then the consumer runs dry and goes to sleep.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }
      });
    }
    if (c.fNudging) {
      threads.emplace_back([&] {
        while (!done.load()) {
          queue->Nudge();
          std::this_thread::yield();
        }
      });
    }
    auto take = [&](VMessage* inMessage) {
      const auto* numbered = static_cast<const Numbered*>(inMessage);
      std::atomic<int>& of = takenOf[static_cast<size_t>(numbered->fProducer)];
      if (numbered->fNumber != of.load()) ++outOfOrder;
      of.store(numbered->fNumber + 1);
      ++taken;
      inMessage->Release();
    };
    {
      // When no message has come out for the patience, the waits are cut
      // short, so that a fault ends the test rather than waiting out every
      // lost wake-up. A slow machine only makes the messages come slower.
      std::atomic<bool> cut{false};
      StallWatch watch([&] { return static_cast<long long>(taken.load()); },
                       [&] {
                         cut.store(true);
                         queue->Nudge();
                       });
      while (taken < total) {
        const int addedBefore = added.load();
        bool timedOut = false;
        VMessage* message = queue->RetainMessageWithTimeout(cut.load() ? 1 : c.fWaitMs, &timedOut);
        if (message == nullptr) {
          if (addedBefore > taken) ++blindWaits;
          // A nudge ends a wait as its time running out does.
          if (timedOut && !c.fNudging) ++timedOutWaits;
          continue;
        }
        for (; message != nullptr; message = queue->RetainMessage()) take(message);
      }
      done.store(true);
      EXPECT_TRUE(watch.End());
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(taken.load(), total);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(blindWaits, 0);
    if (c.fWaitMs == kBeyondPatienceMs && !c.fNudging) {
      EXPECT_EQ(timedOutWaits, 0);
    }
    EXPECT_EQ(queue->CountMessages(), 0u);
  }
}

}  // namespace
}  // namespace qorv
