#include "runtime/VCriticalSection.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "runtime/SpinLock.h"

namespace qorv {

std::atomic<int32_t> VCriticalSection::sFiberWaiters{0};

namespace {

// Counted per thread, so that waiters never write the lock's cache line
// for the tests' sake.
thread_local uint32_t tSleeps = 0;

uint32_t* Address(std::atomic<uint32_t>& inWord) { return reinterpret_cast<uint32_t*>(&inWord); }

// Sleeps while the word holds inValue; returns at once when it does not.
void FutexWait(std::atomic<uint32_t>& inWord, uint32_t inValue) {
  syscall(SYS_futex, Address(inWord), FUTEX_WAIT_PRIVATE, inValue, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& inWord, int inCount) {
  syscall(SYS_futex, Address(inWord), FUTEX_WAKE_PRIVATE, inCount, nullptr, nullptr, 0);
}

}  // namespace

VCriticalSection::~VCriticalSection() {
  fOwner.store(0, std::memory_order_relaxed);
  fUseCount = 0;
  fState.store(kDestroyed, std::memory_order_seq_cst);
  // A waiter that was on its way to sleep may have put its own value back:
  // store and wake again until every waiter has left.
  while (fWaiters.load(std::memory_order_seq_cst) != 0) {
    FutexWake(fState, INT_MAX);
    if (sFiberWaiters.load(std::memory_order_seq_cst) > 0) VTaskMgr::WakeUpSystemEventPolling();
    VTaskMgr::YieldNow();
    fState.store(kDestroyed, std::memory_order_seq_cst);
  }
}

uint32_t VCriticalSection::_SleepsOfCallingThread() { return tSleeps; }

bool VCriticalSection::_LockContended(VTaskID inCaller) {
  fWaiters.fetch_add(1, std::memory_order_seq_cst);
  // A fiber must not put its thread to sleep: the holder may be another
  // fiber of the same thread.
  const bool fiber = VTaskMgr::IsCurrentTaskFiber();
  if (fiber) sFiberWaiters.fetch_add(1, std::memory_order_seq_cst);
  // No spinning: a waiter that keeps looking at the word pulls its cache
  // line away from the holder at each look, which slows the holder more
  // than the waiter's sleep costs.
  bool taken = false;
  uint32_t state = fState.load(std::memory_order_relaxed);
  if (state == kFree)
    taken = fState.compare_exchange_strong(state, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  while (!taken && state != kDestroyed) {
    // A fiber always marks the word itself, so that the release that reads
    // the mark also sees the fiber counted.
    if (state != kHeldWithSleepers || fiber) {
      state = fState.exchange(kHeldWithSleepers, std::memory_order_acq_rel);
      if (state == kFree) {
        taken = true;
        break;
      }
      if (state == kDestroyed) break;
    }
    ++tSleeps;
    if (fiber)
      VTaskMgr::CurrentFiberWaitFlag(Address(fState), kHeldWithSleepers);
    else
      FutexWait(fState, kHeldWithSleepers);
    if (SpinLock::GetYieldAfterCheckEvent()) sched_yield();
    state = fState.load(std::memory_order_relaxed);
  }
  if (taken) _Own(inCaller);
  if (fiber) sFiberWaiters.fetch_sub(1, std::memory_order_seq_cst);
  fWaiters.fetch_sub(1, std::memory_order_seq_cst);
  return taken;
}

void VCriticalSection::_WakeOne() {
  // One waiter wakes: waking them all would have all but one fight for
  // nothing and sleep again.
  FutexWake(fState, 1);
  if (sFiberWaiters.load(std::memory_order_seq_cst) > 0) VTaskMgr::WakeUpSystemEventPolling();
}

}  // namespace qorv
