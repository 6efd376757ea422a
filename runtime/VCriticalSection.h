#pragma once
// The toolbox's ordinary lock: recursive and owned by a task id. One word
// tells whether it is free, held, or held with waiters that may sleep: an
// uncontended Lock and Unlock each take it by one atomic operation and make
// no system call. A task that finds it held sleeps on the word (a fiber
// task waits through its scheduler instead, so that its thread runs on); a
// full release wakes one sleeper, and only when one may sleep. An idle lock
// holds no system object.

#include <atomic>
#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "runtime/VTaskMgr.h"

QORV_API_BEGIN
namespace qorv {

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

  // The values of the state word.
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  // Held, and a waiter may sleep: the release must wake one.
  static constexpr uint32_t kHeldWithSleepers = 2;
  // Set by the destructor, never free again.
  static constexpr uint32_t kDestroyed = 3;

  bool _Lock(VTaskID inCaller) { return _TryToLock(inCaller) || (inCaller != 0 && _LockContended(inCaller)); }
  bool _TryToLock(VTaskID inCaller) {
    // 0 marks the free lock: a caller without an id could never be told
    // apart from nobody, nor from another such caller.
    if (inCaller == 0) return false;
    // Only the owner itself stores its id, and clears it before the release.
    if (fOwner.load(std::memory_order_relaxed) == inCaller) {
      ++fUseCount;
      return true;
    }
    uint32_t expected = kFree;
    if (!fState.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return false;
    _Own(inCaller);
    return true;
  }
  bool _Unlock(VTaskID inCaller) {
    // Only the owner releases: a stray unlock must neither free a lock
    // another task holds nor drive the count below 0.
    if (inCaller == 0 || fOwner.load(std::memory_order_relaxed) != inCaller || fUseCount <= 0) return false;
    if (--fUseCount > 0) return true;
    fOwner.store(0, std::memory_order_relaxed);
    if (fState.exchange(kFree, std::memory_order_acq_rel) == kHeldWithSleepers) _WakeOne();
    return true;
  }
  void _Own(VTaskID inCaller) {
    fOwner.store(inCaller, std::memory_order_relaxed);
    fUseCount = 1;
  }
  // The slow halves, kept out of the short paths.
  [[gnu::noinline]] bool _LockContended(VTaskID inCaller);
  [[gnu::noinline]] void _WakeOne();
  // True when inCaller holds the lock exactly once.
  bool _IsHeldOnceBy(VTaskID inCaller) const {
    return inCaller != 0 && fOwner.load(std::memory_order_relaxed) == inCaller && fUseCount == 1;
  }

  // Fiber tasks waiting in Lock, on any lock: a release that may have
  // sleepers wakes them through the scheduler. Kept outside the lock, which
  // may be gone as soon as its word is free.
  static std::atomic<int32_t> sFiberWaiters;
  // Times the calling thread went to sleep in Lock, on any lock (the tests
  // count them).
  static uint32_t _SleepsOfCallingThread();

  std::atomic<uint32_t> fState{kFree};
  // Written by the owner only; read by any task, which finds its own id
  // there only when it is the owner.
  std::atomic<VTaskID> fOwner{0};
  // Read and written by the owner only.
  int32_t fUseCount = 0;
  // Tasks inside the waiting part of Lock; the destructor lets them out.
  std::atomic<int32_t> fWaiters{0};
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
