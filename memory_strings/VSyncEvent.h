#pragma once
// One-shot event: waiters block until somebody unlocks it; once unlocked it
// stays unlocked. Threads wait on a mutex and condition, fiber tasks poll
// its stamp through the task manager.

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

// Base of the toolbox's synchronisation objects.
class VSyncObject {};

class VSyncEvent : public IRefCountable, public VSyncObject {
 public:
  VSyncEvent();
  ~VSyncEvent() override;
  VSyncEvent(const VSyncEvent&) = delete;
  VSyncEvent& operator=(const VSyncEvent&) = delete;

  // Waits until the event is unlocked; true.
  bool Lock();
  // Waits at most inMilliseconds; true when the event is (or becomes)
  // unlocked in that time. A limit below 1 only looks.
  bool Lock(int inMilliseconds);
  // Unlocks the event for good and wakes every waiter, threads and fibers.
  void Unlock();
  // Locks the event again. Only for an owner that knows nobody waits on it
  // any more (the condition variable, once its last waiter has left).
  void Reset();

 private:
  bool IsUnlocked() const { return fUnlocked.load(std::memory_order_seq_cst); }
  uint32_t LoadStamp() const;
  bool FiberLock(int inMilliseconds);

  std::atomic<uint32_t> fWaitingFibers{0};
  pthread_mutex_t fMutex;
  pthread_cond_t fCondition;
  std::atomic<bool> fUnlocked{false};
  // Changed only through std::atomic_ref: fibers wait on its address.
  alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t fStamp = 0;
};

}  // namespace qorv
QORV_API_END
