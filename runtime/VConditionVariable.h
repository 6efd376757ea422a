#pragma once
// A broadcast-only condition variable bound to a VCriticalSection, with an
// optional time limit. Its event is made at the first wait and kept.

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
  VSyncEvent* fEvent = nullptr;
  VCriticalSection* fBoundLock = nullptr;
  SpinLockWord fSpinLock{0};
  uint16_t fWaiters = 0;
  uint16_t fBroadcasts = 0;
  bool fDestroyed = false;
};

}  // namespace qorv
QORV_API_END
