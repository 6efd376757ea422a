#pragma once
// The toolbox's ordinary lock: recursive and owned by a task id. Its fields
// are guarded by a spin-lock word. A task that finds the lock held spins a
// little, then waits in a queue on the event its thread keeps for that
// (made the first time the thread waits, never while the word is held);
// each full release wakes the first waiter only, which takes the lock or,
// when a newcomer was quicker, waits again at the head of the queue. An
// idle lock holds no system object.

#include <atomic>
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
  bool Lock() { return _Lock(VTaskMgr::GetCurrentTaskID()); }
  // True when the lock was free or already held by the caller (one more
  // level); false at once when another task holds it.
  bool TryToLock() { return _TryToLock(VTaskMgr::GetCurrentTaskID()); }
  // Releases one level; true. False, changing nothing, when the caller does
  // not hold the lock.
  bool Unlock() { return _Unlock(VTaskMgr::GetCurrentTaskID()); }

 private:
  friend class VConditionVariable;
  friend class VCriticalSectionTester;

  // A task waiting in Lock, on its own stack.
  struct Waiter {
    Waiter* fNext;
    VSyncEvent* fEvent;
  };

  bool _Lock(VTaskID inCaller) {
    // 0 marks the free lock: a caller without an id could never be told
    // apart from nobody, nor from another such caller.
    if (inCaller == 0) return false;
    TakeWord();
    const VTaskID owner = fOwner.load(std::memory_order_relaxed);
    if (owner == 0 && !fDestroyed) {
      fOwner.store(inCaller, std::memory_order_relaxed);
      fUseCount = 1;
      ReleaseWord();
      return true;
    }
    if (owner == inCaller) {
      ++fUseCount;
      ReleaseWord();
      return true;
    }
    return _LockContended(inCaller);
  }
  bool _TryToLock(VTaskID inCaller);
  bool _Unlock(VTaskID inCaller);
  // The slow halves, kept out of the short paths.
  [[gnu::noinline]] bool _LockContended(VTaskID inCaller);
  [[gnu::noinline]] void _WakeFirstWaiter();
  // True when inCaller holds the lock exactly once.
  bool _IsHeldOnceBy(VTaskID inCaller);

  // The event on which the calling thread waits for locks, made at its
  // first wait and kept until the thread ends.
  static VSyncEvent* _ThreadWaitEvent();
  // Events made by _ThreadWaitEvent so far, in the whole process.
  static std::atomic<uint32_t> sWaitEventsMade;

  // The word is held for a few instructions only: one attempt in place,
  // then a short spin, then the process's strategy.
  void TakeWord() {
    if ((fSpinLock.fetch_or(SpinLock::kHeldBit, std::memory_order_acq_rel) & SpinLock::kHeldBit) != 0)
      _TakeWordContended();
  }
  [[gnu::noinline]] void _TakeWordContended();
  void ReleaseWord() { SpinLock::Unlock(&fSpinLock); }

  // Written under the word; read without it only by a waiter that spins
  // for the lock's release.
  std::atomic<VTaskID> fOwner{0};
  int32_t fUseCount = 0;
  // Tasks inside the waiting part of Lock; the destructor lets them out.
  int32_t fWaiters = 0;
  // Times a waiter went to sleep (the tests count them).
  uint32_t fSleeps = 0;
  // The queue of sleeping waiters, first to wake first.
  Waiter* fFirstWaiter = nullptr;
  Waiter* fLastWaiter = nullptr;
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
