#include "runtime/VMessageQueue.h"

#include "memory_strings/VSyncEvent.h"
#include "runtime/VMessage.h"

namespace qorv {

VMessageQueue::VMessageQueue() : fEvent(new VSyncEvent) {}

VMessageQueue::~VMessageQueue() {
  for (VMessage* message : fMessages) message->Release();
  fEvent->Release();
}

bool VMessageQueue::AddMessage(VMessage* inMessage) {
  if (inMessage == nullptr) return false;
  StLocker<VCriticalSection> locker(&fLock);
  if (const uint32_t signature = inMessage->GetCoalescingSignature(); signature != 0) {
    for (VMessage* queued : fMessages) {
      if (queued->GetCoalescingSignature() != signature) continue;
      if (!queued->DoCoalesce(*inMessage)) return false;
      break;
    }
  }
  if (fMessages.empty()) fEvent->Unlock();
  inMessage->Retain();
  fMessages.push_back(inMessage);
  return true;
}

void VMessageQueue::_ResetEventIfIdle() {
  // A pending wake-up keeps the event set, so that the next wait reports it
  // at once instead of at the end of its time.
  if (fMessages.empty() && !fWakeUpPending) fEvent->Reset();
}

VMessage* VMessageQueue::RetainMessage() {
  StLocker<VCriticalSection> locker(&fLock);
  if (fMessages.empty()) return nullptr;
  VMessage* message = fMessages.front();
  fMessages.pop_front();
  _ResetEventIfIdle();
  return message;
}

VMessage* VMessageQueue::RetainMessageWithTimeout(int32_t inMilliseconds, bool* outTimedOut) {
  const bool set = fEvent->Lock(inMilliseconds);
  if (outTimedOut != nullptr) *outTimedOut = !set;
  {
    StLocker<VCriticalSection> locker(&fLock);
    if (fWakeUpPending) {
      fWakeUpPending = false;
      if (outTimedOut != nullptr) *outTimedOut = false;
      _ResetEventIfIdle();
      return nullptr;
    }
  }
  return set ? RetainMessage() : nullptr;
}

void VMessageQueue::SetEvent() {
  StLocker<VCriticalSection> locker(&fLock);
  fWakeUpPending = true;
  fEvent->Unlock();
}

void VMessageQueue::CancelMessages() {
  std::deque<VMessage*> cancelled;
  {
    StLocker<VCriticalSection> locker(&fLock);
    cancelled.swap(fMessages);
    _ResetEventIfIdle();
  }
  for (VMessage* message : cancelled) {
    message->Abort();
    message->Release();
  }
}

size_t VMessageQueue::CountMessages() const {
  StLocker<VCriticalSection> locker(&fLock);
  return fMessages.size();
}

}  // namespace qorv
