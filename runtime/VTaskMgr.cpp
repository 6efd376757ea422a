#include "runtime/VTaskMgr.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qorv {

VTaskMgr* VTaskMgr::sInstance = nullptr;

VTaskID VTaskMgr::GetCurrentTaskID() {
  // Ids are handed out once per thread and never reused, so two threads can
  // never own a lock under the same id.
  static std::atomic<VTaskID> sNextID{1};
  thread_local VTaskID sID = sNextID.fetch_add(1, std::memory_order_relaxed);
  return sID;
}

void VTaskMgr::YieldNow() { sched_yield(); }

void VTaskMgr::CurrentFiberWaitFlag(const uint32_t* inStamp, uint32_t inLastStamp) {
  std::atomic_ref<uint32_t> stamp(*const_cast<uint32_t*>(inStamp));
  while (stamp.load() == inLastStamp) std::this_thread::yield();
}

void VTaskMgr::CurrentFiberWaitFlagWithTimeout(const uint32_t* inStamp, uint32_t inLastStamp,
                                               int32_t inMilliseconds) {
  std::atomic_ref<uint32_t> stamp(*const_cast<uint32_t*>(inStamp));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(inMilliseconds);
  while (stamp.load() == inLastStamp && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
}

}  // namespace qorv
