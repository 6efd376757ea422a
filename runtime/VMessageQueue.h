#pragma once
// A task's first-in first-out message queue with its wake-up event. Any task
// adds and cancels; only the owning task waits and takes messages out.
//
// Only what the task layer needs is here yet; the look-ups by target come
// with the messaging layer.

#include <deque>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"
#include "runtime/VCriticalSection.h"

namespace qorv {

class VMessage;
class VSyncEvent;

class VMessageQueue : public VObject, public IRefCountable {
 public:
  VMessageQueue();
  // Releases the messages still queued without aborting them.
  ~VMessageQueue() override;
  VMessageQueue(const VMessageQueue&) = delete;
  VMessageQueue& operator=(const VMessageQueue&) = delete;

  // True when queued (retained); false when a queued message of the same
  // signature absorbed it.
  bool AddMessage(VMessage* inMessage);
  // The first message with the queue's reference, or null.
  VMessage* RetainMessage();
  // Waits at most inMilliseconds for a message. Null when none came, and
  // also when SetEvent woke the wait (then *outTimedOut is false and a
  // queued message stays for the next call).
  VMessage* RetainMessageWithTimeout(int32_t inMilliseconds, bool* outTimedOut);
  // Wakes the consumer's wait without a message.
  void SetEvent();
  // Aborts and removes every queued message.
  void CancelMessages();

  size_t CountMessages() const;
  bool IsEmpty() const { return CountMessages() == 0; }

 private:
  void _ResetEventIfIdle();

  std::deque<VMessage*> fMessages;
  mutable VCriticalSection fLock;
  VSyncEvent* fEvent;
  bool fWakeUpPending = false;
};

}  // namespace qorv
