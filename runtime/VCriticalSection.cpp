#include "runtime/VCriticalSection.h"

#include <sched.h>

#include "memory_strings/VSyncEvent.h"

namespace qorv {

VCriticalSection::~VCriticalSection() {
  TakeWord();
  fDestroyed = true;
  fOwner = 0;
  fUseCount = 0;
  VSyncEvent* event = fWaiterEvent;
  fWaiterEvent = nullptr;
  ReleaseWord();
  if (event != nullptr) {
    event->Unlock();
    event->Release();
  }
  // Woken waiters still read the fields once; the memory must outlive them.
  for (;;) {
    TakeWord();
    int32_t waiters = fWaiters;
    ReleaseWord();
    if (waiters == 0) break;
    VTaskMgr::YieldNow();
  }
}

bool VCriticalSection::Lock() { return _Lock(VTaskMgr::GetCurrentTaskID()); }

bool VCriticalSection::TryToLock() { return _TryToLock(VTaskMgr::GetCurrentTaskID()); }

bool VCriticalSection::Unlock() { return _Unlock(VTaskMgr::GetCurrentTaskID()); }

bool VCriticalSection::_Lock(VTaskID inCaller) {
  // 0 marks the free lock: a caller without an id could never be told apart
  // from nobody, nor from another such caller.
  if (inCaller == 0) return false;

  TakeWord();
  if (fOwner == 0 && !fDestroyed) {
    fOwner = inCaller;
    fUseCount = 1;
    ReleaseWord();
    return true;
  }
  if (fOwner == inCaller) {
    ++fUseCount;
    ReleaseWord();
    return true;
  }

  return _LockContended(inCaller);
}

bool VCriticalSection::_LockContended(VTaskID inCaller) {
  // Entered with the word held.
  ++fWaiters;
  VSyncEvent* newEvent = nullptr;
  bool taken = false;
  for (;;) {
    if (fDestroyed) break;
    if (fOwner == 0) {
      fOwner = inCaller;
      fUseCount = 1;
      taken = true;
      break;
    }
    if (fWaiterEvent != nullptr && newEvent == nullptr) {
      // The event is set once and never reset, so an unlock that happens
      // before this waiter reaches Lock() is not missed.
      VSyncEvent* event = fWaiterEvent;
      event->Retain();
      ReleaseWord();
      event->Lock();
      event->Release();
    } else if (fWaiterEvent == nullptr && newEvent != nullptr) {
      fWaiterEvent = newEvent;
      newEvent = nullptr;
      continue;
    } else if (newEvent != nullptr) {
      // Another waiter installed its event first.
      ReleaseWord();
      newEvent->Release();
      newEvent = nullptr;
      if (SpinLock::GetYieldAfterCheckEvent()) sched_yield();
    } else {
      // Never allocate while holding the word.
      ReleaseWord();
      newEvent = new VSyncEvent();
    }
    TakeWord();
  }
  --fWaiters;
  ReleaseWord();
  if (newEvent != nullptr) newEvent->Release();
  return taken;
}

bool VCriticalSection::_TryToLock(VTaskID inCaller) {
  if (inCaller == 0) return false;
  TakeWord();
  if (fOwner == 0 && !fDestroyed) fOwner = inCaller;
  bool held = fOwner == inCaller;
  if (held) ++fUseCount;
  ReleaseWord();
  return held;
}

bool VCriticalSection::_Unlock(VTaskID inCaller) {
  TakeWord();
  // Only the owner releases: a stray unlock must neither free a lock
  // another task holds nor drive the count below 0.
  if (inCaller == 0 || fOwner != inCaller || fUseCount <= 0) {
    ReleaseWord();
    return false;
  }
  if (--fUseCount > 0) {
    ReleaseWord();
    return true;
  }
  fOwner = 0;
  if (fWaiterEvent == nullptr) {
    ReleaseWord();
    return true;
  }
  _WakeWaiters();
  return true;
}

void VCriticalSection::_WakeWaiters() {
  // Entered with the word held.
  VSyncEvent* event = fWaiterEvent;
  fWaiterEvent = nullptr;
  ReleaseWord();
  // Every waiter wakes and competes; the losers make a new event.
  event->Unlock();
  event->Release();
}

bool VCriticalSection::_IsHeldOnceBy(VTaskID inCaller) {
  TakeWord();
  bool once = inCaller != 0 && fOwner == inCaller && fUseCount == 1;
  ReleaseWord();
  return once;
}

}  // namespace qorv
