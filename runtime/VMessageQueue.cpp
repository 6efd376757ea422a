#include "runtime/VMessageQueue.h"

#include <sched.h>

#include <algorithm>

#include "memory_strings/VSyncEvent.h"
#include "runtime/VMessage.h"

namespace qorv {

namespace {

constexpr int kLooksBeforeWaiting = 8;

}  // namespace

VMessageQueue::VMessageQueue() : fEvent(new VSyncEvent) {}

VMessageQueue::~VMessageQueue() {
  for (VMessage* message : fMessages) message->Release();
  fEvent->Release();
}

void VMessageQueue::_UpdateEvent() {
  // A pending wake-up keeps the event set, so that the next wait reports it
  // at once instead of at the end of its time. The event is touched only
  // when its state changes: a busy queue costs no system call per message.
  const bool set = !fMessages.empty() || fWakeUpPending || fNudged;
  if (set == fEventSet.load(std::memory_order_relaxed)) return;
  fEventSet.store(set, std::memory_order_release);
  if (set)
    fEvent->Unlock();
  else
    fEvent->Reset();
}

void VMessageQueue::_AbortAndRelease(std::deque<VMessage*>& ioMessages) {
  for (VMessage* message : ioMessages) {
    message->Abort();
    message->Release();
  }
  ioMessages.clear();
}

bool VMessageQueue::AddMessage(VMessage* inMessage) {
  if (inMessage == nullptr) return false;
  const uint32_t signature = inMessage->GetCoalescingSignature();
  StLocker<VCriticalSection> locker(&fLock);
  if (fClosed) return false;
  if (signature != 0) {
    for (VMessage* queued : fMessages) {
      if (queued->GetCoalescingSignature() != signature) continue;
      if (!queued->DoCoalesce(*inMessage)) return false;
      break;
    }
  }
  inMessage->Retain();
  fMessages.push_back(inMessage);
  ++fStamp;
  _UpdateEvent();
  return true;
}

VMessage* VMessageQueue::RetainMessage() {
  StLocker<VCriticalSection> locker(&fLock);
  if (fMessages.empty()) return nullptr;
  VMessage* message = fMessages.front();
  fMessages.pop_front();
  _UpdateEvent();
  return message;
}

VMessage* VMessageQueue::RetainMessageWithTimeout(int32_t inMilliseconds, bool* outTimedOut) {
  // A producer that keeps posting usually has the next message ready within
  // microseconds: looking a few times first spares both sides a sleep and a
  // wake-up in the system.
  for (int i = 0; i < kLooksBeforeWaiting && inMilliseconds > 0; ++i) {
    if (fEventSet.load(std::memory_order_acquire)) break;
    sched_yield();
  }
  const bool set = fEvent->Lock(inMilliseconds);
  if (outTimedOut != nullptr) *outTimedOut = !set;
  StLocker<VCriticalSection> locker(&fLock);
  if (fWakeUpPending) {
    fWakeUpPending = false;
    fNudged = false;
    if (outTimedOut != nullptr) *outTimedOut = false;
    _UpdateEvent();
    return nullptr;
  }
  if (fNudged) {
    fNudged = false;
    if (outTimedOut != nullptr) *outTimedOut = fMessages.empty();
    _UpdateEvent();
  }
  if (!set || fMessages.empty()) return nullptr;
  VMessage* message = fMessages.front();
  fMessages.pop_front();
  _UpdateEvent();
  return message;
}

void VMessageQueue::SetEvent() {
  StLocker<VCriticalSection> locker(&fLock);
  fWakeUpPending = true;
  _UpdateEvent();
}

void VMessageQueue::Nudge() {
  StLocker<VCriticalSection> locker(&fLock);
  fNudged = true;
  _UpdateEvent();
}

void VMessageQueue::CancelMessages() {
  std::deque<VMessage*> cancelled;
  {
    StLocker<VCriticalSection> locker(&fLock);
    cancelled.swap(fMessages);
    _UpdateEvent();
  }
  _AbortAndRelease(cancelled);
}

void VMessageQueue::CancelMessages(const IMessageable* inTarget) {
  std::deque<VMessage*> cancelled;
  {
    StLocker<VCriticalSection> locker(&fLock);
    auto kept = std::stable_partition(fMessages.begin(), fMessages.end(),
                                      [inTarget](VMessage* inMessage) { return !inMessage->IsFor(inTarget); });
    cancelled.assign(kept, fMessages.end());
    fMessages.erase(kept, fMessages.end());
    _UpdateEvent();
  }
  _AbortAndRelease(cancelled);
}

bool VMessageQueue::RemoveMessage(VMessage* inMessage) {
  {
    StLocker<VCriticalSection> locker(&fLock);
    auto it = std::find(fMessages.begin(), fMessages.end(), inMessage);
    if (it == fMessages.end()) return false;
    fMessages.erase(it);
    _UpdateEvent();
  }
  inMessage->Release();
  return true;
}

void VMessageQueue::Close() {
  {
    StLocker<VCriticalSection> locker(&fLock);
    fClosed = true;
  }
  CancelMessages();
}

size_t VMessageQueue::CountMessages() const {
  StLocker<VCriticalSection> locker(&fLock);
  return fMessages.size();
}

size_t VMessageQueue::CountMessagesFor(const IMessageable* inTarget) const {
  StLocker<VCriticalSection> locker(&fLock);
  return static_cast<size_t>(std::count_if(fMessages.begin(), fMessages.end(),
                                           [inTarget](VMessage* inMessage) { return inMessage->IsFor(inTarget); }));
}

uint32_t VMessageQueue::GetStamp() const {
  StLocker<VCriticalSection> locker(&fLock);
  return fStamp;
}

}  // namespace qorv
