#pragma once
// The task manager: for now only what the memory layer asks of it.

#include <cstdint>

namespace qorv {

using VTaskID = int32_t;

class VTaskMgr {
 public:
  // Null until the task manager is started; no fiber runs before that.
  static VTaskMgr* sInstance;

  // The calling thread's task id: never 0, unique among live threads.
  static VTaskID GetCurrentTaskID();

  // Living tasks (with false: running or dying). Every thread counts as its
  // own task for now, and none is registered: 1.
  static int32_t GetTaskCount(bool /*inNotDyingOnly*/) { return 1; }

  // Gives up the processor; no fiber runs yet, so this is sched_yield.
  static void YieldNow();

  // True when the calling thread runs a fiber task.
  static bool IsCurrentTaskFiber() { return false; }

  // Wakes the fiber scheduler so that fibers polling a sync event look again.
  static void WakeUpSystemEventPolling() {}

  // Fiber waits on a stamp: return once *inStamp differs from inLastStamp
  // (or, with a time limit, once it has passed).
  static void CurrentFiberWaitFlag(const uint32_t* inStamp, uint32_t inLastStamp);
  static void CurrentFiberWaitFlagWithTimeout(const uint32_t* inStamp, uint32_t inLastStamp,
                                              int32_t inMilliseconds);
};

}  // namespace qorv
