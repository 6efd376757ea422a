#pragma once
// The platform half of the task manager: the calling thread's current task
// (and its id, once asked for) in thread-local storage, the thread-specific
// key of the ids of threads that are no task, whether fibers are allowed,
// the making of platform tasks, thread names and stacks.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

using VTaskID = int32_t;
enum ETaskStyle : int32_t;

class VProcess;
class VString;
class VTask;
class XMacTask;

class XMacTaskMgr {
 public:
  // Makes the key of the foreign threads' ids.
  XMacTaskMgr();
  // The keys stay: threads may still ask for them while the process ends.
  virtual ~XMacTaskMgr() = default;
  XMacTaskMgr(const XMacTaskMgr&) = delete;
  XMacTaskMgr& operator=(const XMacTaskMgr&) = delete;

  // Takes the process's fiber setting; with fibers, the calling (main)
  // thread becomes a fiber. True.
  bool Init(VProcess* inProcess);
  void Deinit() {}
  void TaskStarted(VTask*) {}
  void TaskStopped(VTask*) {}

  // The platform task of the calling thread's main task, which becomes the
  // thread's current task.
  XMacTask* CreateMain(VTask* inTask);
  // A preemptive task with its thread waiting to start, or (when fibers are
  // allowed) a fiber task; null in any other case or when the thread cannot
  // be made, which outError tells with the system's reason (0 otherwise).
  XMacTask* Create(VTask* inTask, ETaskStyle inStyle, int& outError);

  // Hands the processor to the target's fiber when both fibers belong to the
  // same group; returns when some fiber hands it back.
  void YieldToFiber(VTask* inTarget);

  size_t ComputeMainTaskStackSize() const;
  size_t GetCurrentFreeStackSize() const;
  // For a thread that is no task: the stack limit.
  static size_t GetCurrentFreeStackSizeStatic();

  // Names the calling thread "<name> (id = <id>)", cut to what Linux keeps.
  // The process's main thread keeps its name: on Linux it is the name of the
  // process itself.
  void SetCurrentThreadName(const VString& inName, VTaskID inID) const;

  bool AreFibersAllowed() const { return fFibersAllowed.load(std::memory_order_acquire); }

  // Every lock asks for the calling task's id: a thread-local read. A fiber
  // is a thread of its own, so a task never changes threads.
  static VTask* GetCurrentTask() { return tCurrentTask; }
  static void SetCurrentTask(VTask* inTask) {
    tCurrentTask = inTask;
    tCurrentTaskID = 0;
  }
  // The id last found for the calling thread's task (or for the thread when
  // it is no task); 0 until found, and again once the task changes.
  static VTaskID GetFoundTaskID() { return tCurrentTaskID; }
  static void SetFoundTaskID(VTaskID inID) { tCurrentTaskID = inID; }
  pthread_key_t GetForeignIDKey() const { return fForeignIDKey; }

 private:
  static inline thread_local VTask* tCurrentTask = nullptr;
  static inline thread_local VTaskID tCurrentTaskID = 0;
  pthread_key_t fForeignIDKey;
  std::atomic<bool> fFibersAllowed{false};
};

}  // namespace qorv
QORV_API_END
