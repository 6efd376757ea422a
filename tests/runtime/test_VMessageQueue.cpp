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
  const auto start = std::chrono::steady_clock::now();
  bool timedOut = false;
  EXPECT_EQ(queue->RetainMessageWithTimeout(5000, &timedOut), nullptr);
  EXPECT_TRUE(timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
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
  const auto start = std::chrono::steady_clock::now();
  bool timedOut = true;
  EXPECT_EQ(queue->RetainMessageWithTimeout(5000, &timedOut), nullptr);
  EXPECT_FALSE(timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  // Reported once.
  EXPECT_EQ(queue->RetainMessageWithTimeout(1, &timedOut), nullptr);
  EXPECT_TRUE(timedOut);
}

TEST(VMessageQueue, AWaitingConsumerGetsAMessageAddedFromAnotherThread) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  VRefPtr<VMessage> message = AdoptRef(new VMessage);
  std::thread producer([&] {
    std::this_thread::sleep_for(20ms);
    queue->AddMessage(message.Get());
  });
  bool timedOut = true;
  VMessage* taken = queue->RetainMessageWithTimeout(10000, &timedOut);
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
      if (VMessage* message = queue->RetainMessageWithTimeout(10000, nullptr)) {
        received.fetch_add(1);
        message->Release();
      }
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) {
    // Each message finds the consumer at another point of its way to sleep.
    std::this_thread::sleep_for(std::chrono::microseconds(i % 6 * 50));
    VRefPtr<VMessage> message = AdoptRef(new VMessage);
    queue->AddMessage(message.Get());
    while (received.load() <= i) std::this_thread::yield();
  }
  consumer.join();
  // A lost wake-up would have cost a whole wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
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
  std::atomic<bool> started{false};
  std::thread canceller([&] {
    started.store(true);
    cancelling->CancelMessages(&onTarget);
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  // Time for the canceller to reach the abort, which waits for the sender's
  // queue; the cancelling queue must be free meanwhile.
  std::this_thread::sleep_for(30ms);
  const bool free = Eventually([&] { return cancellingLock.TryToLock(); });
  if (free) cancellingLock.Unlock();
  senderLock.Unlock();
  canceller.join();
  EXPECT_TRUE(free);
  EXPECT_TRUE(Eventually([&] { return !answered.load(); }));
  EXPECT_TRUE(message->Aborted());
  gate.Open();
}

TEST(VMessageQueue, ProducersAndCancellersNeverLoseOrDoubleAMessage) {
  VRefPtr<VMessageQueue> queue = MakeQueue();
  Target target;
  constexpr int kProducers = 4;
  constexpr int kEach = 400;
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::atomic<int> aborted{0};
  std::vector<std::vector<VRefPtr<VMessage>>> made(kProducers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        VRefPtr<VMessage> message = AdoptRef(new VMessage);
        message->ActivateContext(i % 3 == 0 ? &target : nullptr);
        queue->AddMessage(message.Get());
        made[static_cast<size_t>(p)].push_back(message);
        if (i % 50 == 0) queue->CancelMessages(&target);
      }
    });
  }
  std::thread consumer([&] {
    while (!done.load() || !queue->IsEmpty()) {
      if (VMessage* message = queue->RetainMessageWithTimeout(1, nullptr)) {
        taken.fetch_add(1);
        message->Release();
      }
    }
  });
  for (auto& thread : threads) thread.join();
  done.store(true);
  consumer.join();
  for (auto& messages : made)
    for (auto& message : messages) {
      if (message->Aborted()) aborted.fetch_add(1);
      message->ActivateContext(nullptr);
    }
  EXPECT_EQ(taken.load() + aborted.load(), kProducers * kEach);
}

}  // namespace
}  // namespace qorv
