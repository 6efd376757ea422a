#pragma once
// A task's first-in first-out message queue with its wake-up event. Any task
// adds, counts and cancels; only the owning task waits and takes messages
// out. Messages are aborted and released only after the queue's lock is let
// go, so that what an abort wakes (or a message's destructor) may use other
// queues freely.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

class IMessageable;
class VMessage;
class VSyncEvent;

class VMessageQueue : public VObject, public IRefCountable {
 public:
  VMessageQueue();
  // Releases the messages still queued without aborting them.
  ~VMessageQueue() override;
  VMessageQueue(const VMessageQueue&) = delete;
  VMessageQueue& operator=(const VMessageQueue&) = delete;

  // True when queued (retained). False when a queued message of the same
  // non-zero signature absorbed it, or when the queue is closed.
  bool AddMessage(VMessage* inMessage);
  // The first message with a reference for the caller, or null.
  VMessage* RetainMessage();
  // Waits at most inMilliseconds for a message. Null when none came, and
  // also when SetEvent woke the wait (then *outTimedOut is false and a
  // queued message stays for the next call). A nudge ends the wait early
  // as if its time had run out.
  VMessage* RetainMessageWithTimeout(int32_t inMilliseconds, bool* outTimedOut);
  // Wakes the consumer's wait without a message: a wake-up, reported to it.
  void SetEvent();
  // Ends the consumer's wait so that it looks again at what it waits for
  // (a death, a reply), without reporting a wake-up: one that comes after
  // the wait it was meant for cuts no later wait short.
  void Nudge();
  // Aborts and removes every queued message.
  void CancelMessages();
  // Aborts and removes the messages for the target (null: the messages that
  // are no longer bound to any), keeping the others in their order.
  void CancelMessages(const IMessageable* inTarget);
  // Removes the message without aborting it; true when it was queued.
  bool RemoveMessage(VMessage* inMessage);
  // Cancels every message and refuses those added later: the owning task
  // has ended, and a message queued now would wait for ever.
  void Close();

  size_t CountMessages() const;
  size_t CountMessagesFor(const IMessageable* inTarget) const;
  bool IsEmpty() const { return CountMessages() == 0; }
  // Counts every message ever queued: a change tells that one came.
  uint32_t GetStamp() const;

 private:
  friend class VMessageQueueTester;

  // A queued message; whether it may absorb a later one is asked once.
  struct Queued {
    VMessage* fMessage;
    bool fMayCoalesce;
  };

  // The consumer (there is one at a time) moves the queued messages that
  // never coalesce into the batch in one go, and takes them out one by one
  // without the lock: a producer that keeps posting and a consumer that
  // keeps up then seldom meet on the lock. They stay queued for everybody
  // else, who count, cancel and remove them under the lock by changing
  // their state.
  enum EBatchState : uint8_t { eBatchQueued, eBatchTaken, eBatchRemoved };
  struct BatchEntry {
    VMessage* fMessage = nullptr;
    std::atomic<uint8_t> fState{eBatchRemoved};
  };
  static constexpr size_t kBatchSize = 64;
  using Retired = std::array<VMessage*, kBatchSize>;

  // After any change under the lock: publishes whether something waits for
  // the consumer, and sets the event when the consumer sleeps on it.
  void _Changed();
  bool _IsReady() const { return !fMessages.empty() || fWakeUpPending || fNudged; }
  // Takes what waits for the consumer, with the lock held.
  VMessage* _Take(bool* outTimedOut);
  // The consumer's: the next message of the batch, retained, or null.
  VMessage* _TakeFromBatch();
  // The consumer's, with the lock held: empties the batch once it has taken
  // or lost every message of it, handing out the references it still
  // holds, to be released after the lock.
  size_t _RetireBatchIfDone(Retired& outRetired);
  // With the lock held: the messages of the batch still queued that the
  // predicate picks, counted or moved into ioTaken (with the batch's
  // reference).
  template <class Predicate>
  size_t _CountInBatch(Predicate inPick) const;
  template <class Predicate>
  void _RemoveFromBatch(std::deque<VMessage*>& ioTaken, Predicate inPick);
  static void _AbortAndRelease(std::deque<VMessage*>& ioMessages);

  // Held for a few instructions at a time: a task that finds it taken spins
  // briefly before it sleeps on it, which spares both sides a system call.
  class SpinningMutex {
   public:
    void lock();
    bool try_lock() { return fMutex.try_lock(); }
    void unlock() { fMutex.unlock(); }

   private:
    std::mutex fMutex;
  };

  std::deque<Queued> fMessages;
  mutable SpinningMutex fLock;
  // Older than fMessages. Filled and emptied by the consumer under the lock;
  // fBatchNext is the consumer's alone.
  std::array<BatchEntry, kBatchSize> fBatch;
  size_t fBatchCount = 0;
  size_t fBatchNext = 0;
  VSyncEvent* fEvent;
  // A message, a wake-up or a nudge waits. Written under the lock; read
  // without it by a consumer that looks before it sleeps.
  std::atomic<bool> fReady{false};
  // The consumer has reset the event and sleeps (or is about to) until it
  // is set: only then does a change touch the event, so that a consumer
  // that keeps up costs the producers no system call.
  bool fConsumerWaits = false;
  bool fWakeUpPending = false;
  bool fNudged = false;
  bool fClosed = false;
  uint32_t fStamp = 0;
};

}  // namespace qorv
QORV_API_END
