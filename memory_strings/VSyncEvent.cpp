#include "memory_strings/VSyncEvent.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

#include "platform/PlatformThreads.h"
#include "runtime/VSystem.h"
#include "runtime/VTaskMgr.h"

namespace qorv {

namespace {

bool IsFiberTask() { return VTaskMgr::sInstance != nullptr && VTaskMgr::IsCurrentTaskFiber(); }

}  // namespace

VSyncEvent::VSyncEvent() {
  pthread_mutex_init(&fMutex, nullptr);
  // Timed waits count on the monotonic clock so that setting the wall clock
  // neither cuts them short nor stretches them.
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&fCondition, &attributes);
  pthread_condattr_destroy(&attributes);
}

VSyncEvent::~VSyncEvent() {
  while (pthread_cond_destroy(&fCondition) == EBUSY) {
    pthread_cond_broadcast(&fCondition);
    sched_yield();
  }
  pthread_mutex_destroy(&fMutex);
}

uint32_t VSyncEvent::LoadStamp() const {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(fStamp)).load(std::memory_order_seq_cst);
}

bool VSyncEvent::Lock() {
  if (IsFiberTask()) {
    fWaitingFibers.fetch_add(1);
    uint32_t stamp = LoadStamp();
    while (!IsUnlocked()) {
      VTaskMgr::CurrentFiberWaitFlag(&fStamp, stamp);
      stamp = LoadStamp();
    }
    fWaitingFibers.fetch_sub(1);
    return true;
  }
  pthread_mutex_lock(&fMutex);
  while (!IsUnlocked()) pthread_cond_wait(&fCondition, &fMutex);
  pthread_mutex_unlock(&fMutex);
  return true;
}

bool VSyncEvent::Lock(int inMilliseconds) {
  if (IsFiberTask()) return FiberLock(inMilliseconds);

  pthread_mutex_lock(&fMutex);
  if (!IsUnlocked() && inMilliseconds >= 1) {
    const timespec deadline = platform::MonotonicDeadline(inMilliseconds);
    // Waking without an unlock (spurious, or a stray broadcast) is no
    // answer: wait again for what is left of the time.
    while (!IsUnlocked()) {
      if (pthread_cond_timedwait(&fCondition, &fMutex, &deadline) == ETIMEDOUT) break;
    }
  }
  bool unlocked = IsUnlocked();
  pthread_mutex_unlock(&fMutex);
  return unlocked;
}

bool VSyncEvent::FiberLock(int inMilliseconds) {
  // The stamp is noted before the flag is looked at, so an unlock that falls
  // in between changes the stamp and ends the wait at once.
  uint32_t stamp = LoadStamp();
  if (IsUnlocked()) return true;
  if (inMilliseconds < 1) return false;

  fWaitingFibers.fetch_add(1);
  uint32_t deadline = VSystem::GetCurrentTime() + static_cast<uint32_t>(inMilliseconds);
  int32_t remaining = inMilliseconds;
  bool unlocked = false;
  for (;;) {
    VTaskMgr::CurrentFiberWaitFlagWithTimeout(&fStamp, stamp, remaining);
    uint32_t newStamp = LoadStamp();
    if (IsUnlocked()) {
      unlocked = true;
      break;
    }
    // Differences of the wrapping clock, read as signed, stay right across
    // the wrap.
    remaining = static_cast<int32_t>(deadline - VSystem::GetCurrentTime());
    if (newStamp == stamp || remaining <= 0) break;
    stamp = newStamp;
  }
  fWaitingFibers.fetch_sub(1);
  return unlocked;
}

void VSyncEvent::Unlock() {
  // Keeps the event alive while waiters that are woken release it.
  Retain();
  pthread_mutex_lock(&fMutex);
  fUnlocked.store(true, std::memory_order_seq_cst);
  pthread_cond_broadcast(&fCondition);
  pthread_mutex_unlock(&fMutex);
  std::atomic_ref<uint32_t>(fStamp).fetch_add(1, std::memory_order_seq_cst);
  if (fWaitingFibers.load() > 0) VTaskMgr::WakeUpSystemEventPolling();
  Release();
}

void VSyncEvent::Reset() {
  pthread_mutex_lock(&fMutex);
  fUnlocked.store(false, std::memory_order_seq_cst);
  pthread_mutex_unlock(&fMutex);
}

}  // namespace qorv
