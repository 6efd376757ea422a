#include "runtime/VConditionVariable.h"

#include "memory_strings/VSyncEvent.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VTaskMgr.h"

namespace qorv {

VConditionVariable::~VConditionVariable() {
  SpinLock::Lock(&fSpinLock);
  fDestroyed = true;
  bool waited = fWaiters > 0;
  // The waiters not woken yet wait on the current event, which stays in
  // place so that they tell themselves from those of earlier generations,
  // woken already by a broadcast.
  VSyncEvent* event = fEvent;
  SpinLock::Unlock(&fSpinLock);
  if (waited) {
    // Waiters still use the fields: wake them and let them out before the
    // fields go.
    if (event != nullptr) event->Unlock();
    for (;;) {
      SpinLock::Lock(&fSpinLock);
      uint16_t waiters = fWaiters;
      SpinLock::Unlock(&fSpinLock);
      if (waiters == 0) break;
      VTaskMgr::YieldNow();
    }
  }
  if (event != nullptr) event->Release();
}

bool VConditionVariable::_Wait(VCriticalSection* inLock, bool inWithTimeout, int inTimeoutMs) {
  // Waiting with a lock held twice would keep it from the broadcaster, and
  // with a lock not held the caller would come back holding one it never
  // took.
  if (inLock == nullptr || !inLock->_IsHeldOnceBy(VTaskMgr::GetCurrentTaskID())) return false;

  VSyncEvent* newEvent = nullptr;
  SpinLock::Lock(&fSpinLock);
  while (fEvent == nullptr && newEvent == nullptr && !fDestroyed) {
    // Never allocate while holding the word.
    SpinLock::Unlock(&fSpinLock);
    newEvent = new VSyncEvent();
    SpinLock::Lock(&fSpinLock);
  }
  bool refused = fDestroyed || (fWaiters > 0 && fBoundLock != inLock) || fWaiters == UINT16_MAX;
  VSyncEvent* event = nullptr;
  if (!refused) {
    if (fEvent == nullptr) {
      fEvent = newEvent;
      newEvent = nullptr;
    }
    if (fWaiters == 0) fBoundLock = inLock;
    ++fWaiters;
    ++fEventWaiters;
    // The waiter's own count: a broadcast hands the event on to them.
    event = fEvent;
    event->Retain();
  }
  SpinLock::Unlock(&fSpinLock);
  if (newEvent != nullptr) newEvent->Release();
  if (refused) return false;

  // The event is this generation's: only a broadcast from here on sets it,
  // and once set it stays set.
  inLock->Unlock();
  bool woken = inWithTimeout ? event->Lock(inTimeoutMs) : event->Lock();

  SpinLock::Lock(&fSpinLock);
  // Woken by the variable's end, not by a broadcast.
  if (fDestroyed && event == fEvent) woken = false;
  // Timed out while still of the current generation.
  if (event == fEvent) --fEventWaiters;
  if (--fWaiters == 0) fBoundLock = nullptr;
  SpinLock::Unlock(&fSpinLock);
  event->Release();

  inLock->Lock();
  return woken;
}

bool VConditionVariable::Broadcast() {
  SpinLock::Lock(&fSpinLock);
  VSyncEvent* event = fEvent;
  if (event == nullptr || fEventWaiters == 0) {
    // Nobody waits for it.
    SpinLock::Unlock(&fSpinLock);
    return true;
  }
  // The waiters of this generation keep the event, which stays set for
  // them; the next waiters wait on a new one.
  fEvent = nullptr;
  fEventWaiters = 0;
  SpinLock::Unlock(&fSpinLock);

  event->Unlock();
  event->Release();
  return true;
}

}  // namespace qorv
