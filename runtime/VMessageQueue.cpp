#include "runtime/VMessageQueue.h"

#include <sched.h>

#include <algorithm>

#include "memory_strings/VSyncEvent.h"
#include "runtime/VMessage.h"

namespace qorv {

namespace {

constexpr int kLooksBeforeWaiting = 8;
constexpr int kSpinsBeforeSleeping = 64;

// Picks every message.
constexpr auto kAny = [](VMessage*) { return true; };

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
  for (size_t i = 0; i < fBatchCount; ++i)
    if (fBatch[i].fState.load(std::memory_order_relaxed) != eBatchRemoved) fBatch[i].fMessage->Release();
  for (const Queued& queued : fMessages) queued.fMessage->Release();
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

template <class Predicate>
size_t VMessageQueue::_CountInBatch(Predicate inPick) const {
  size_t count = 0;
  for (size_t i = 0; i < fBatchCount; ++i)
    if (fBatch[i].fState.load(std::memory_order_acquire) == eBatchQueued && inPick(fBatch[i].fMessage)) ++count;
  return count;
}

VMessage* VMessageQueue::_TakeFromBatch() {
  while (fBatchNext < fBatchCount) {
    BatchEntry& entry = fBatch[fBatchNext++];
    uint8_t expected = eBatchQueued;
    if (entry.fState.compare_exchange_strong(expected, eBatchTaken, std::memory_order_acq_rel)) {
      // The batch keeps its own reference until it is retired under the
      // lock: whoever looks at the batch meanwhile finds the message alive.
      entry.fMessage->Retain();
      return entry.fMessage;
    }
  }
  return nullptr;
}

size_t VMessageQueue::_RetireBatchIfDone(Retired& outRetired) {
  size_t count = 0;
  if (fBatchNext < fBatchCount) return count;
  // The messages removed by others went with the batch's reference.
  for (size_t i = 0; i < fBatchCount; ++i)
    if (fBatch[i].fState.load(std::memory_order_relaxed) != eBatchRemoved) outRetired[count++] = fBatch[i].fMessage;
  fBatchCount = 0;
  fBatchNext = 0;
  return count;
}

template <class Predicate>
void VMessageQueue::_RemoveFromBatch(std::deque<VMessage*>& ioTaken, Predicate inPick) {
  for (size_t i = 0; i < fBatchCount; ++i) {
    BatchEntry& entry = fBatch[i];
    if (entry.fState.load(std::memory_order_acquire) != eBatchQueued || !inPick(entry.fMessage)) continue;
    // The consumer may take it meanwhile: then it is no longer queued.
    uint8_t expected = eBatchQueued;
    if (entry.fState.compare_exchange_strong(expected, eBatchRemoved, std::memory_order_acq_rel))
      ioTaken.push_back(entry.fMessage);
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
    for (const Queued& queued : fMessages) {
      if (queued.fMessage->GetCoalescingSignature() != signature) continue;
      if (!queued.fMessage->DoCoalesce(*inMessage)) return false;
      break;
    }
  }
  inMessage->Retain();
  fMessages.push_back({inMessage, signature != 0});
  ++fStamp;
  _Changed();
  return true;
}

VMessage* VMessageQueue::RetainMessage() {
  if (VMessage* message = _TakeFromBatch()) return message;
  Retired retired;
  size_t retiredCount = 0;
  VMessage* first = nullptr;
  {
    std::lock_guard locker(fLock);
    retiredCount = _RetireBatchIfDone(retired);
    if (!fMessages.empty()) {
      first = fMessages.front().fMessage;
      fMessages.pop_front();
      // A message that may absorb a later one stays where coalescing finds
      // it, and so does everything behind it.
      while (fBatchCount < kBatchSize && !fMessages.empty() && !fMessages.front().fMayCoalesce) {
        BatchEntry& entry = fBatch[fBatchCount++];
        entry.fMessage = fMessages.front().fMessage;
        entry.fState.store(eBatchQueued, std::memory_order_relaxed);
        fMessages.pop_front();
      }
      _Changed();
    }
  }
  for (size_t i = 0; i < retiredCount; ++i) retired[i]->Release();
  return first;
}

VMessage* VMessageQueue::RetainMessageWithTimeout(int32_t inMilliseconds, bool* outTimedOut) {
  // A producer that keeps posting usually has the next message ready within
  // microseconds: looking a few times first spares both sides a sleep and a
  // wake-up in the system.
  for (int i = 0; i < kLooksBeforeWaiting && inMilliseconds > 0; ++i) {
    if (fReady.load(std::memory_order_acquire) || fBatchNext < fBatchCount) break;
    sched_yield();
  }
  std::unique_lock locker(fLock);
  if (!_IsReady() && _CountInBatch(kAny) == 0 && inMilliseconds > 0) {
    // Reset and announced under the lock: every change from now on sets the
    // event, and none made before can set it late.
    fConsumerWaits = true;
    fEvent->Reset();
    locker.unlock();
    fEvent->Lock(inMilliseconds);
    locker.lock();
    fConsumerWaits = false;
  }
  VMessage* message = _Take(outTimedOut);
  Retired retired;
  const size_t retiredCount = _RetireBatchIfDone(retired);
  locker.unlock();
  for (size_t i = 0; i < retiredCount; ++i) retired[i]->Release();
  return message;
}

VMessage* VMessageQueue::_Take(bool* outTimedOut) {
  // A wake-up comes first and hides the messages until the next call; a
  // nudge ends the wait as if its time had run out.
  VMessage* message = nullptr;
  const bool wokenUp = fWakeUpPending;
  fWakeUpPending = false;
  fNudged = false;
  if (!wokenUp) {
    message = _TakeFromBatch();
    if (message == nullptr && !fMessages.empty()) {
      message = fMessages.front().fMessage;
      fMessages.pop_front();
    }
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
    _RemoveFromBatch(cancelled, kAny);
    for (const Queued& queued : fMessages) cancelled.push_back(queued.fMessage);
    fMessages.clear();
    _Changed();
  }
  _AbortAndRelease(cancelled);
}

void VMessageQueue::CancelMessages(const IMessageable* inTarget) {
  std::deque<VMessage*> cancelled;
  {
    std::lock_guard locker(fLock);
    auto isFor = [inTarget](VMessage* inMessage) { return inMessage->IsFor(inTarget); };
    _RemoveFromBatch(cancelled, isFor);
    auto kept = std::stable_partition(fMessages.begin(), fMessages.end(),
                                      [&](const Queued& inQueued) { return !isFor(inQueued.fMessage); });
    for (auto it = kept; it != fMessages.end(); ++it) cancelled.push_back(it->fMessage);
    fMessages.erase(kept, fMessages.end());
    _Changed();
  }
  _AbortAndRelease(cancelled);
}

bool VMessageQueue::RemoveMessage(VMessage* inMessage) {
  std::deque<VMessage*> removed;
  {
    std::lock_guard locker(fLock);
    _RemoveFromBatch(removed, [&](VMessage* inQueued) { return removed.empty() && inQueued == inMessage; });
    if (removed.empty()) {
      auto it = std::find_if(fMessages.begin(), fMessages.end(),
                             [inMessage](const Queued& inQueued) { return inQueued.fMessage == inMessage; });
      if (it == fMessages.end()) return false;
      fMessages.erase(it);
      removed.push_back(inMessage);
    }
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
  return fMessages.size() + _CountInBatch(kAny);
}

size_t VMessageQueue::CountMessagesFor(const IMessageable* inTarget) const {
  std::lock_guard locker(fLock);
  auto isFor = [inTarget](VMessage* inMessage) { return inMessage->IsFor(inTarget); };
  const auto queued = std::count_if(fMessages.begin(), fMessages.end(),
                                    [&](const Queued& inQueued) { return isFor(inQueued.fMessage); });
  return static_cast<size_t>(queued) + _CountInBatch(isFor);
}

uint32_t VMessageQueue::GetStamp() const {
  std::lock_guard locker(fLock);
  return fStamp;
}

}  // namespace qorv
