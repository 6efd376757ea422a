#include "runtime/VConditionVariable.h"

#include "memory_strings/VSyncEvent.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VTaskMgr.h"

namespace qorv {

VConditionVariable::~VConditionVariable() {
  SpinLock::Lock(&fSpinLock);
  fDestroyed = true;
  bool waited = fWaiters > 0;
  SpinLock::Unlock(&fSpinLock);
  if (waited) {
    // Waiters still use the event and the fields: wake them and let them
    // out before both go.
    fEvent->Unlock();
    for (;;) {
      SpinLock::Lock(&fSpinLock);
      uint16_t waiters = fWaiters;
      SpinLock::Unlock(&fSpinLock);
      if (waiters == 0) break;
      VTaskMgr::YieldNow();
    }
  }
  if (fEvent != nullptr) fEvent->Release();
  fEvent = nullptr;
}

bool VConditionVariable::_Wait(VCriticalSection* inLock, bool inWithTimeout, int inTimeoutMs) {
  // Waiting with a lock held twice would keep it from the broadcaster, and
  // with a lock not held the caller would come back holding one it never
  // took.
  if (inLock == nullptr || !inLock->_IsHeldOnceBy(VTaskMgr::GetCurrentTaskID())) return false;

  VSyncEvent* newEvent = nullptr;
  SpinLock::Lock(&fSpinLock);
  while (fEvent == nullptr && newEvent == nullptr) {
    // Never allocate while holding the word.
    SpinLock::Unlock(&fSpinLock);
    newEvent = new VSyncEvent();
    SpinLock::Lock(&fSpinLock);
  }
  if (fEvent == nullptr) {
    fEvent = newEvent;
    newEvent = nullptr;
  }
  bool refused = fDestroyed || (fWaiters > 0 && fBoundLock != inLock) || fWaiters == UINT16_MAX;
  if (!refused) {
    if (fWaiters == 0) fBoundLock = inLock;
    ++fWaiters;
  }
  VSyncEvent* event = fEvent;
  SpinLock::Unlock(&fSpinLock);
  if (newEvent != nullptr) newEvent->Release();
  if (refused) return false;

  // Counted as a waiter, so the event cannot be reset under this task: a
  // broadcast from here on is seen.
  inLock->Unlock();
  bool woken = inWithTimeout ? event->Lock(inTimeoutMs) : event->Lock();

  SpinLock::Lock(&fSpinLock);
  // Woken by the variable's end, not by a broadcast.
  if (fDestroyed) woken = false;
  if (--fWaiters == 0) {
    // Reset under the word, so that no new waiter and no broadcast can slip
    // in between.
    if (fBroadcasts == 0) event->Reset();
    fBoundLock = nullptr;
  }
  SpinLock::Unlock(&fSpinLock);

  inLock->Lock();
  return woken;
}

bool VConditionVariable::Broadcast() {
  SpinLock::Lock(&fSpinLock);
  VSyncEvent* event = fEvent;
  if (event == nullptr || fBroadcasts == UINT16_MAX) {
    // Nobody ever waited; or so many broadcasts run that one more adds
    // nothing.
    SpinLock::Unlock(&fSpinLock);
    return true;
  }
  ++fBroadcasts;
  SpinLock::Unlock(&fSpinLock);

  event->Unlock();

  SpinLock::Lock(&fSpinLock);
  if (--fBroadcasts == 0 && fWaiters == 0) event->Reset();
  SpinLock::Unlock(&fSpinLock);
  return true;
}

}  // namespace qorv
