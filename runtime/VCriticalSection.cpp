#include "runtime/VCriticalSection.h"

#include <pthread.h>
#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "memory_strings/VSyncEvent.h"

namespace qorv {

std::atomic<uint32_t> VCriticalSection::sWaitEventsMade{0};

namespace {

// Looks at the owner this many times before going to sleep: a lock is
// mostly held for a few instructions.
constexpr int kSpins = 64;
// Attempts on the word before the process's strategy takes over.
constexpr int kWordSpins = 16;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// The thread's wait event: kept in thread-local storage and given back by
// the key's destructor when the thread ends.
thread_local VSyncEvent* tWaitEvent = nullptr;

void ReleaseWaitEvent(void* inEvent) {
  tWaitEvent = nullptr;
  static_cast<VSyncEvent*>(inEvent)->Release();
}

pthread_key_t WaitEventKey() {
  static const pthread_key_t sKey = [] {
    pthread_key_t key;
    pthread_key_create(&key, &ReleaseWaitEvent);
    return key;
  }();
  return sKey;
}

}  // namespace

void VCriticalSection::_TakeWordContended() {
  for (int i = 0; i < kWordSpins; ++i) {
    Pause();
    if ((fSpinLock.load(std::memory_order_relaxed) & SpinLock::kHeldBit) == 0 &&
        (fSpinLock.fetch_or(SpinLock::kHeldBit, std::memory_order_acq_rel) & SpinLock::kHeldBit) == 0)
      return;
  }
  SpinLock::Lock(&fSpinLock);
}

VSyncEvent* VCriticalSection::_ThreadWaitEvent() {
  if (tWaitEvent == nullptr) {
    tWaitEvent = new VSyncEvent();
    pthread_setspecific(WaitEventKey(), tWaitEvent);
    sWaitEventsMade.fetch_add(1, std::memory_order_relaxed);
  }
  return tWaitEvent;
}

VCriticalSection::~VCriticalSection() {
  TakeWord();
  fDestroyed = true;
  fOwner.store(0, std::memory_order_relaxed);
  fUseCount = 0;
  Waiter* waiter = fFirstWaiter;
  fFirstWaiter = fLastWaiter = nullptr;
  ReleaseWord();
  while (waiter != nullptr) {
    // The waiter's node goes with its stack as soon as it runs again.
    Waiter* next = waiter->fNext;
    waiter->fEvent->Unlock();
    waiter = next;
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

bool VCriticalSection::_LockContended(VTaskID inCaller) {
  // Entered with the word held.
  ++fWaiters;
  ReleaseWord();
  for (int i = 0; i < kSpins && fOwner.load(std::memory_order_relaxed) != 0; ++i) Pause();
  Waiter self{nullptr, nullptr};
  bool woken = false;
  bool taken = false;
  TakeWord();
  for (;;) {
    if (fDestroyed) break;
    if (fOwner.load(std::memory_order_relaxed) == 0) {
      fOwner.store(inCaller, std::memory_order_relaxed);
      fUseCount = 1;
      taken = true;
      break;
    }
    if (self.fEvent == nullptr || woken) {
      // Made, or made ready again, outside the word; then look again.
      ReleaseWord();
      if (woken && SpinLock::GetYieldAfterCheckEvent()) sched_yield();
      if (self.fEvent == nullptr) self.fEvent = _ThreadWaitEvent();
      self.fEvent->Reset();
      TakeWord();
      if (fDestroyed || fOwner.load(std::memory_order_relaxed) == 0) continue;
    }
    // A waiter that was woken and lost the lock to a newcomer keeps its
    // turn.
    self.fNext = nullptr;
    if (fFirstWaiter == nullptr) {
      fFirstWaiter = fLastWaiter = &self;
    } else if (woken) {
      self.fNext = fFirstWaiter;
      fFirstWaiter = &self;
    } else {
      fLastWaiter->fNext = &self;
      fLastWaiter = &self;
    }
    ++fSleeps;
    ReleaseWord();
    // Whoever takes the node out of the queue sets the event.
    self.fEvent->Lock();
    woken = true;
    TakeWord();
  }
  --fWaiters;
  ReleaseWord();
  return taken;
}

bool VCriticalSection::_TryToLock(VTaskID inCaller) {
  if (inCaller == 0) return false;
  TakeWord();
  VTaskID owner = fOwner.load(std::memory_order_relaxed);
  if (owner == 0 && !fDestroyed) {
    owner = inCaller;
    fOwner.store(inCaller, std::memory_order_relaxed);
  }
  const bool held = owner == inCaller;
  if (held) ++fUseCount;
  ReleaseWord();
  return held;
}

bool VCriticalSection::_Unlock(VTaskID inCaller) {
  TakeWord();
  // Only the owner releases: a stray unlock must neither free a lock
  // another task holds nor drive the count below 0.
  if (inCaller == 0 || fOwner.load(std::memory_order_relaxed) != inCaller || fUseCount <= 0) {
    ReleaseWord();
    return false;
  }
  if (--fUseCount > 0) {
    ReleaseWord();
    return true;
  }
  fOwner.store(0, std::memory_order_relaxed);
  if (fFirstWaiter == nullptr) {
    ReleaseWord();
    return true;
  }
  _WakeFirstWaiter();
  return true;
}

void VCriticalSection::_WakeFirstWaiter() {
  // Entered with the word held. One waiter wakes: waking them all would
  // have all but one fight for nothing and sleep again.
  Waiter* first = fFirstWaiter;
  fFirstWaiter = first->fNext;
  if (fFirstWaiter == nullptr) fLastWaiter = nullptr;
  VSyncEvent* event = first->fEvent;
  ReleaseWord();
  event->Unlock();
}

bool VCriticalSection::_IsHeldOnceBy(VTaskID inCaller) {
  TakeWord();
  bool once = inCaller != 0 && fOwner.load(std::memory_order_relaxed) == inCaller && fUseCount == 1;
  ReleaseWord();
  return once;
}

}  // namespace qorv
