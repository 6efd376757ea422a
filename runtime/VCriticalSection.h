#pragma once
// The toolbox's ordinary lock: recursive and owned by a task id. Its fields
// are guarded by a spin-lock word; a waiter event is made only when a second
// task has to wait, and handed back at the full release.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "runtime/SpinLock.h"
#include "runtime/VTaskMgr.h"

QORV_API_BEGIN
namespace qorv {

class VSyncEvent;

class VCriticalSection {
 public:
  VCriticalSection() = default;
  // Releases a lock still held, which wakes its waiters; they leave Lock
  // with false before the memory goes.
  ~VCriticalSection();
  VCriticalSection(const VCriticalSection&) = delete;
  VCriticalSection& operator=(const VCriticalSection&) = delete;

  // Waits as long as another task holds the lock; true once the caller
  // holds it. False, without the lock, for a caller without a task id (0)
  // and for a waiter whose lock is being destroyed.
  bool Lock();
  // True when the lock was free or already held by the caller (one more
  // level); false at once when another task holds it.
  bool TryToLock();
  // Releases one level; true. False, changing nothing, when the caller does
  // not hold the lock.
  bool Unlock();

 private:
  friend class VConditionVariable;
  friend class VCriticalSectionTester;

  bool _Lock(VTaskID inCaller);
  bool _TryToLock(VTaskID inCaller);
  bool _Unlock(VTaskID inCaller);
  // The slow halves, kept out of the short paths.
  [[gnu::noinline]] bool _LockContended(VTaskID inCaller);
  [[gnu::noinline]] void _WakeWaiters();
  // True when inCaller holds the lock exactly once.
  bool _IsHeldOnceBy(VTaskID inCaller);

  void TakeWord() { SpinLock::Lock(&fSpinLock); }
  void ReleaseWord() { SpinLock::Unlock(&fSpinLock); }

  VSyncEvent* fWaiterEvent = nullptr;
  VTaskID fOwner = 0;
  int32_t fUseCount = 0;
  // Tasks inside the waiting part of Lock; the destructor lets them out.
  int32_t fWaiters = 0;
  bool fDestroyed = false;
  SpinLockWord fSpinLock{0};
};

// Holds a lock for the life of the scope; releases it only when it was had.
template <class T>
class StLocker {
 public:
  explicit StLocker(T* inLock) : fLock(inLock) {
    if (fLock != nullptr && !fLock->Lock()) fLock = nullptr;
  }
  ~StLocker() {
    if (fLock != nullptr) fLock->Unlock();
  }
  StLocker(const StLocker&) = delete;
  StLocker& operator=(const StLocker&) = delete;

 private:
  T* fLock;
};

}  // namespace qorv
QORV_API_END
