#include "runtime/VMessageQueue.h"

#include <sched.h>

#include <algorithm>

#include "memory_strings/VSyncEvent.h"
#include "runtime/VMessage.h"

namespace qorv {

namespace {

constexpr int kLooksBeforeWaiting = 8;
constexpr int kSpinsBeforeSleeping = 64;

// Tells the processor that the thread spins.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void VMessageQueue::SpinningMutex::lock() {
  for (int i = 0; i < kSpinsBeforeSleeping; ++i) {
    if (fMutex.try_lock()) return;
    Pause();
  }
  fMutex.lock();
}

VMessageQueue::VMessageQueue() : fEvent(new VSyncEvent) {}

VMessageQueue::~VMessageQueue() {
  for (VMessage* message : fMessages) message->Release();
  fEvent->Release();
}

void VMessageQueue::_Changed() {
  const bool ready = _IsReady();
  if (ready != fReady.load(std::memory_order_relaxed)) fReady.store(ready, std::memory_order_release);
  if (ready && fConsumerWaits) {
    // Once per sleep: the changes that follow find the consumer awake.
    fConsumerWaits = false;
    fEvent->Unlock();
  }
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
  std::lock_guard locker(fLock);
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
  _Changed();
  return true;
}

VMessage* VMessageQueue::RetainMessage() {
  std::lock_guard locker(fLock);
  if (fMessages.empty()) return nullptr;
  VMessage* message = fMessages.front();
  fMessages.pop_front();
  _Changed();
  return message;
}

VMessage* VMessageQueue::RetainMessageWithTimeout(int32_t inMilliseconds, bool* outTimedOut) {
  // A producer that keeps posting usually has the next message ready within
  // microseconds: looking a few times first spares both sides a sleep and a
  // wake-up in the system.
  for (int i = 0; i < kLooksBeforeWaiting && inMilliseconds > 0; ++i) {
    if (fReady.load(std::memory_order_acquire)) break;
    sched_yield();
  }
  std::unique_lock locker(fLock);
  if (!_IsReady() && inMilliseconds > 0) {
    // Reset and announced under the lock: every change from now on sets the
    // event, and none made before can set it late.
    fConsumerWaits = true;
    fEvent->Reset();
    locker.unlock();
    fEvent->Lock(inMilliseconds);
    locker.lock();
    fConsumerWaits = false;
  }
  return _Take(outTimedOut);
}

VMessage* VMessageQueue::_Take(bool* outTimedOut) {
  // A wake-up comes first and hides the messages until the next call; a
  // nudge ends the wait as if its time had run out.
  VMessage* message = nullptr;
  const bool wokenUp = fWakeUpPending;
  fWakeUpPending = false;
  fNudged = false;
  if (!wokenUp && !fMessages.empty()) {
    message = fMessages.front();
    fMessages.pop_front();
  }
  _Changed();
  if (outTimedOut != nullptr) *outTimedOut = !wokenUp && message == nullptr;
  return message;
}

void VMessageQueue::SetEvent() {
  std::lock_guard locker(fLock);
  fWakeUpPending = true;
  _Changed();
}

void VMessageQueue::Nudge() {
  std::lock_guard locker(fLock);
  fNudged = true;
  _Changed();
}

void VMessageQueue::CancelMessages() {
  std::deque<VMessage*> cancelled;
  {
    std::lock_guard locker(fLock);
    cancelled.swap(fMessages);
    _Changed();
  }
  _AbortAndRelease(cancelled);
}

void VMessageQueue::CancelMessages(const IMessageable* inTarget) {
  std::deque<VMessage*> cancelled;
  {
    std::lock_guard locker(fLock);
    auto kept = std::stable_partition(fMessages.begin(), fMessages.end(),
                                      [inTarget](VMessage* inMessage) { return !inMessage->IsFor(inTarget); });
    cancelled.assign(kept, fMessages.end());
    fMessages.erase(kept, fMessages.end());
    _Changed();
  }
  _AbortAndRelease(cancelled);
}

bool VMessageQueue::RemoveMessage(VMessage* inMessage) {
  {
    std::lock_guard locker(fLock);
    auto it = std::find(fMessages.begin(), fMessages.end(), inMessage);
    if (it == fMessages.end()) return false;
    fMessages.erase(it);
    _Changed();
  }
  inMessage->Release();
  return true;
}

void VMessageQueue::Close() {
  {
    std::lock_guard locker(fLock);
    fClosed = true;
  }
  CancelMessages();
}

size_t VMessageQueue::CountMessages() const {
  std::lock_guard locker(fLock);
  return fMessages.size();
}

size_t VMessageQueue::CountMessagesFor(const IMessageable* inTarget) const {
  std::lock_guard locker(fLock);
  return static_cast<size_t>(std::count_if(fMessages.begin(), fMessages.end(),
                                           [inTarget](VMessage* inMessage) { return inMessage->IsFor(inTarget); }));
}

uint32_t VMessageQueue::GetStamp() const {
  std::lock_guard locker(fLock);
  return fStamp;
}

}  // namespace qorv
