#pragma once
// A broadcast-only condition variable bound to a VCriticalSection, with an
// optional time limit. A broadcast wakes the waits under way when it comes;
// a wait begun after it sleeps until the next broadcast or its limit. Each
// generation of waiters has an event of its own, made by its first wait and
// handed to them, set for good, by the broadcast that ends it.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "runtime/SpinLock.h"

QORV_API_BEGIN
namespace qorv {

class VCriticalSection;
class VSyncEvent;

class VConditionVariable {
 public:
  VConditionVariable() = default;
  // Wakes the tasks still waiting (their wait answers false) and lets them
  // out before the event is released.
  ~VConditionVariable();
  VConditionVariable(const VConditionVariable&) = delete;
  VConditionVariable& operator=(const VConditionVariable&) = delete;

  // Wakes every current waiter; true.
  bool Broadcast();

  // Releases inLock, waits for a broadcast (at most inTimeoutMs when
  // inWithTimeout; 0 or less only looks) and takes inLock again. True when
  // woken by a broadcast. False on time-out, and at once, with inLock
  // untouched, when the caller does not hold inLock exactly once or other
  // waiters wait with another lock.
  bool _Wait(VCriticalSection* inLock, bool inWithTimeout, int inTimeoutMs);

 private:
  // The event of the waiters since the last broadcast (a count of theirs
  // each); null until one waits.
  VSyncEvent* fEvent = nullptr;
  VCriticalSection* fBoundLock = nullptr;
  SpinLockWord fSpinLock{0};
  // Inside a wait, of every generation; and of the current one.
  uint16_t fWaiters = 0;
  uint16_t fEventWaiters = 0;
  bool fDestroyed = false;
};

}  // namespace qorv
QORV_API_END
