#pragma once
// The task manager: makes the main task, keeps the registry of tasks and
// hands out task ids, finds the calling task, and holds the task-local data
// keys, the stack sizes and the fiber scheduler. One per process, made at
// static construction and started by Init.
//
// Task ids: a preemptive task has its thread's kernel id (positive); a fiber
// task gets one from the manager, below kFirstFiberID; a thread that is no
// task gets its own id from -1 down to kLastForeignThreadID for its life,
// and no later thread gets it again.
// 0 means no task and is never anybody's id, so no thread can own a lock
// under the id of the free lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/mac/XMacTaskMgr.h"

QORV_API_BEGIN
namespace qorv {

class IFiberScheduler;
class IMessageable;
class VMessage;
class VProcess;
class VTask;

class VTaskMgr : public VObject {
 public:
  using DataDestructor = void (*)(void* inData);

  static constexpr VTaskID kLastForeignThreadID = -(1 << 30);
  static constexpr VTaskID kFirstFiberID = kLastForeignThreadID - 1;

  // The process's manager; started between Init and DeInit.
  static VTaskMgr* const sInstance;
  static std::atomic<bool> sInstanceInited;

  // Makes the main task of the calling thread and reads the spin-lock
  // settings. True when the manager runs (also when it ran already).
  static bool Init(VProcess* inProcess);
  // Makes the main task dead and releases it. To be called on the thread
  // that called Init.
  static void DeInit();

  // The calling task's id; for a thread that is no task (also before Init
  // and after DeInit), the thread's own negative id. Never 0.
  static VTaskID GetCurrentTaskID() {
    const VTaskID id = XMacTaskMgr::GetFoundTaskID();
    return id != 0 ? id : _FindCurrentTaskID();
  }
  // The calling thread's task, or null.
  static VTask* GetCurrentTask() { return XMacTaskMgr::GetCurrentTask(); }
  // Not retained; null outside Init and DeInit.
  static VTask* GetMainTask();

  // Registered tasks: with true those not dying yet, with false those
  // running or dying.
  static int32_t GetTaskCount(bool inNotDyingOnly);
  // The first registered task with that id that is not dead, retained.
  static VTask* RetainTaskByID(VTaskID inID);
  static VRefPtr<VTask> GetTaskByID(VTaskID inID);
  // Appends every registered task (dead ones not yet purged too).
  static void GetTasks(std::vector<VRefPtr<VTask>>& outTasks);
  // Adds 1 at every registration and every removal.
  static uint32_t GetRegistryStamp();
  // The registry takes a reference on a task that runs.
  static void RegisterTask(VTask* inTask);
  // Removes the dead tasks from the registry and releases them outside the
  // lock.
  static void PurgeDeadTasks();
  // On the main task: kills every other task and executes the main task's
  // messages until they are gone or inTimeoutMs passed. True when the main
  // task is alone.
  static bool KillAllTasks(int32_t inTimeoutMs);

  // ------------------------------------------------------------ delayed messages
  // Holds the message (retained) until it is due, inMilliseconds from now in
  // ticks of 1/60 s; then the idle pass of whichever task runs one first
  // re-posts it. Null: true, nothing held.
  static bool RegisterDelayedMessage(VMessage* inMessage, int32_t inMilliseconds);
  // Re-posts the messages that are due, oldest registration first.
  static void _CheckDelayedMessages();
  // Aborts the delayed and queued messages for the target, on every task.
  static void CancelMessages(const IMessageable* inTarget);
  static size_t CountMessagesFor(const IMessageable* inTarget);

  // Task-local data keys, from 1; 0 is never a key.
  static uint32_t CreateDataKey(DataDestructor inDestructor);
  static void DeleteDataKey(uint32_t inKey);
  static bool CheckDataKey(uint32_t inKey);
  // Calls the key's destructor for each non-null value of a task's data
  // (the value at index i belongs to key i + 1).
  static void DisposeData(void* const* inFirst, void* const* inLast);

  static size_t GetDefaultStackSize();
  static void SetDefaultStackSize(size_t inSize);
  static size_t GetStackSizeForMainTask();
  static size_t GetCurrentFreeStackSize();

  // ------------------------------------------------------------ fibers
  // True when the calling thread runs a fiber task.
  static bool IsCurrentTaskFiber();
  // Through the scheduler on a fiber task; Yield does nothing and YieldNow
  // gives up the processor elsewhere.
  static void Yield();
  static void YieldNow();
  static void YieldToFiber(VTask* inTarget);
  // The calling fiber waits while *ioFlag equals inValue.
  static void CurrentFiberWaitFlag(int* ioFlag, int inValue);
  static void CurrentFiberWaitFlagWithTimeout(int* ioFlag, int inValue, int inTimeoutMs);
  // The same for the unsigned stamps of the sync events.
  static void CurrentFiberWaitFlag(const uint32_t* inStamp, uint32_t inLastStamp);
  static void CurrentFiberWaitFlagWithTimeout(const uint32_t* inStamp, uint32_t inLastStamp, int32_t inTimeoutMs);
  // Null: nothing.
  static void SetFiberScheduler(IFiberScheduler* inScheduler);
  static IFiberScheduler* RetainFiberScheduler();
  // A fiber task (not the caller) that its scheduler dropped is dead.
  static void FiberStoppedBeingScheduled(VTask* inTask);
  static void SetSystemEventPolling(bool inPolling);
  static void WakeUpSystemEventPolling();
  static void PollAndExecuteUpdateEvent();
  static void SetDirectUpdate(bool inDirect);
  // Nested: while inside, the scheduler polls no system events.
  static void MAC_BeginHandlingUpdateEventsOnly();
  static void MAC_StopHandlingUpdateEventsOnly();

  // ------------------------------------------------------------ task layer
  static XMacTaskMgr& GetPlatformManager() { return sInstance->fPlatform; }
  // The id of a new task: the platform's, else a fiber id.
  static VTaskID GetNewTaskID(VTask* inTask);
  // On the task's own thread, as it starts and as it ends.
  static void _TaskStarted(VTask* inTask);
  static void _TaskStopped(VTask* inTask);

  // Made once, at static construction, and never destroyed.
  VTaskMgr();
  ~VTaskMgr() override = default;
  VTaskMgr(const VTaskMgr&) = delete;
  VTaskMgr& operator=(const VTaskMgr&) = delete;

 private:
  friend class VTask;

  struct DataKey {
    DataDestructor fDestructor;
    bool fFree;
  };

  struct DelayedMessage {
    VMessage* fMessage;
    // Ticks; compared with the clock by difference, since it wraps.
    int32_t fDue;
  };

  // Takes the first delayed message that the test accepts out of the list.
  template <class F>
  static VMessage* _TakeDelayedMessage(F inTest);

  // Looks up the calling thread's id and keeps it for the next calls.
  static VTaskID _FindCurrentTaskID();
  VTaskID _GetForeignThreadID();
  // Runs an operation of the scheduler without holding the lock.
  template <class F>
  static void _WithScheduler(F inOperation);

  // Guards the registry, the fiber ids, the data keys, the delayed
  // messages, the scheduler, the stack sizes, and the names, properties and
  // death waiters of tasks. Never held while a message runs, is aborted or
  // re-posted.
  mutable std::recursive_mutex fLock;
  XMacTaskMgr fPlatform;
  VTask* fMainTask = nullptr;
  size_t fMainStackSize = 0;
  size_t fDefaultStackSize = 0;
  // The main task first, then the newest.
  std::vector<VTask*> fTasks;
  VTaskID fIDCounter = kFirstFiberID + 1;
  std::vector<VTaskID> fFreedIDs;
  std::vector<DataKey> fDataKeys;
  // In registration order.
  std::vector<DelayedMessage> fDelayedMessages;
  IFiberScheduler* fScheduler = nullptr;
  std::atomic<bool> fDeadTasksPresent{false};
  uint32_t fRegistryStamp = 0;
  uint32_t fUpdateEventsNesting = 0;

  // The last id given to a thread that is no task.
  std::atomic<VTaskID> fForeignIDCounter{0};
};

}  // namespace qorv
QORV_API_END
