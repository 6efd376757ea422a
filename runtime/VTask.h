#pragma once
// A task: a thread (or a fiber) with a state, an id, a name, a message
// queue, an error stack, task-local data, debug state and international
// settings of its own. The static operations act on the calling task; on a
// thread that is no task they do nothing or answer 0, null or false.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/IMessageable.h"
#include "runtime/VDebugMgr.h"
#include "runtime/VError.h"
#include "runtime/VTaskMgr.h"

QORV_API_BEGIN
namespace qorv {

class IIdleable;
class VActivityToken;
class VErrorBase;
class VErrorContext;
class VErrorTaskContext;
class VIntlMgr;
class VJSONObject;
class VMessage;
class VMessageQueue;
class VQzTask;
class VString;
class VValueBag;
class XMacTask;

using DialectCode = uint32_t;

// A thread the process needed could not be made (a limit of processes, of
// memory): "thread" names it, "reason" tells the system's reason.
constexpr VError VE_THREAD_NOT_STARTED = MakeVError(kCOMPONENT_QORV, 1160);

enum ETaskStyle : int32_t {
  eTaskStylePreemptive = 1,  // a thread of its own
  eTaskStyleFiber = 3        // a fiber, when the process allows them
};

enum ETaskState : uint32_t {
  eTaskStateCreated = 0,
  eTaskStateStarting = 1,  // Run was called
  eTaskStateRunning = 2,   // its thread or fiber runs it
  eTaskStateDying = 3,     // killed, or its work ended
  eTaskStateDead = 4       // its thread or fiber ended
};

// Why a task waits; set only while no other reason is shown.
enum ETaskWaitingReason : uint32_t {
  eWaitingForNothing = 0,
  eWaitingSleeping = 1,
  eWaitingForMessage = 4,
  eWaitingForReply = 5,
  eWaitingForDeath = 8
};

class VTask : public VObject, public IMessageable, public IRefCountable {
 public:
  using Function = std::function<void()>;

  // A task that runs the function on a thread (or fiber) of inStackSize
  // bytes (0: the default size). With any other style than preemptive or
  // fiber the task cannot run.
  VTask(size_t inStackSize, ETaskStyle inStyle, Function&& inFunction);
  // The procedure gets the calling task (null before the manager starts);
  // its result is ignored. A null procedure gives a task without function.
  VTask(VObject* inCreator, size_t inStackSize, ETaskStyle inStyle, int (*inProcedure)(VTask*));
  ~VTask() override;
  VTask(const VTask&) = delete;
  VTask& operator=(const VTask&) = delete;

  // For tasks without function: DoInit, then DoRun (and one message of the
  // queue) again and again until the task is dying or DoRun answers false,
  // then DoDeInit.
  virtual void DoInit() {}
  virtual void DoDeInit() {}
  virtual bool DoRun() { return true; }
  virtual void DoIdle() {}
  // Called by Kill on a task that is not dead yet.
  virtual void DoPrepareToDie() {}

  // Starts the task; false when it has no platform task, was run already,
  // or could not start (then it is dead). A task whose thread could not be
  // made raises VE_THREAD_NOT_STARTED with its name and stays created.
  bool Run();
  // Marks a running task dying; the task notices it itself. Waits while the
  // task is starting.
  void Kill();
  // State dying or dead; *outTicks gets the ticks since the task began to
  // die (0 when it did not).
  bool IsDying(int32_t* outTicks = nullptr) const;
  // Waits at most inTimeoutMs for the task's death, executing the calling
  // task's messages meanwhile; true when the task is dead. False at once for
  // the task itself.
  bool WaitForDeath(int32_t inTimeoutMs);
  // Ends the task's sleep, or the next one.
  void WakeUp();
  ETaskState GetState() const { return static_cast<ETaskState>(fState.load(std::memory_order_acquire)); }
  ETaskWaitingReason GetWaitingReason() const {
    return static_cast<ETaskWaitingReason>(fWaitingReason.load(std::memory_order_acquire));
  }

  VTaskID GetID() const { return fID; }
  ETaskStyle GetStyle() const { return fStyle; }
  bool IsFiber() const { return fIsFiber; }
  bool IsPreemptive() const { return fIsPreemptive; }
  bool IsMain() const;

  // Names and properties are guarded by the manager's lock. The task that
  // names itself also renames its thread; a name given before Run reaches
  // the thread when the task starts.
  void SetName(const VString& inName);
  // Empty when the task has no name.
  void GetName(VString& outName) const;
  VValueBag* RetainProperties() const;
  void SetProperties(const VValueBag* inProperties);

  // The thread of the platform task; 0 without one.
  pthread_t GetSystemID() const;
  bool GetCPUUsage(double& outUsage) const;
  bool GetCPUTimes(double& outSystem, double& outUser) const;

  size_t GetStackSize() const;
  DialectCode GetDialectCode() const;
  // The task's own settings (not retained), null when it has none.
  VIntlMgr* GetIntlManager() const { return fIntlMgr; }
  VDebugContext& GetDebugContext() { return fDebugContext; }

  // Code of the newest error of the task's top error context, 0 without one.
  VError GetLastError() const;
  // Errors in the top error context.
  size_t CountErrors() const;
  bool FailedForMemory() const;

  // Kept for the product's own task object, neither retained nor owned.
  void SetQzTask(VQzTask* inTask, IRefCountable* inHolder);
  // Retains the holder (when there is one) and answers the task.
  VQzTask* RetainQzTask() const;

  // Calls the destructors of the task's data and empties it.
  void DisposeAllData();

  // ------------------------------------------------------------ messages
  // The task's queue, made on first need, retained for the caller.
  VMessageQueue* RetainMessageQueue();
  // Queues the message (false when a queued one absorbed it, or when the
  // task has ended).
  bool AddMessage(VMessage* inMessage);
  // Aborts the queued messages for the target.
  void CancelMessages(const IMessageable* inTarget);
  size_t CountMessagesFor(const IMessageable* inTarget) const;
  // Changes whenever a message is queued; 0 without a queue.
  uint32_t GetMessageQueueStamp() const;
  // Wakes the task's wait for messages; counted in the wake-up count.
  void SetMessageQueueEvent();
  bool IsAnyMessagePending() const;
  uint32_t GetWakeUpCount() const { return fWakeUpCount.load(std::memory_order_acquire); }
  // The task looked at its messages less than a second ago.
  bool IsResponding() const;

  // Idlers run in the task's idle passes, in the order of registration;
  // each is listed once. Any task may register and unregister them; a
  // change of the list ends the pass in progress. Unregistering from
  // another task returns only once the pass no longer calls the idler, so
  // that the idler may go right after.
  void RegisterIdler(IIdleable* inIdler);
  void UnregisterIdler(IIdleable* inIdler);
  // Calls the idlers; only on the task itself.
  void CallIdlers();

  // ------------------------------------------------------------ the calling task
  // Null on a thread that is no task.
  static VTask* GetCurrent();
  static bool IsCurrentMain();

  // The calling task's settings; without task (or without settings of its
  // own), the process's; null when there is no process either. Not
  // retained.
  static VIntlMgr* GetCurrentIntlManager();
  // Retains the new settings and releases the old; null: nothing.
  static void SetCurrentIntlManager(VIntlMgr* inManager);
  static void SetCurrentDialectCode(DialectCode inDialect, uint8_t inOptions = 1);
  // The calling task no longer keeps the process busy, though it runs on.
  static void ReleaseCurrentActivityToken();
  // The wild character of the current settings; '@' without them.
  static UniChar GetWildChar();

  // Sleeps at most inMilliseconds (a WakeUp ends it); 0 or less only
  // yields. A thread that is no task does not sleep.
  static void Sleep(int32_t inMilliseconds);
  // Ends the calling task at once; a fiber hands the baton to inNext.
  static void Exit(VTask* inNext);

  // Executes the waiting messages; without message, an idle pass when one
  // is due. True when messages ran.
  static bool ExecuteMessages(bool inWithIdle);
  // The same after waiting at most inMilliseconds for a message.
  static bool ExecuteMessagesWithTimeout(int32_t inMilliseconds, bool inWithIdle);
  // Waits at most inMilliseconds for a message and hands it over retained.
  static VMessage* RetainMessageWithTimeout(int32_t inMilliseconds);
  // Waits for and executes messages during inMilliseconds. *outElapsed
  // (when given) tells whether the time ran out; false when a wake-up of
  // the task's queue, or its dying, ended the wait first.
  static void WaitAndExecuteMessages(int32_t inMilliseconds, bool* outElapsed);
  // The same without time limit: until a wake-up or the task's dying.
  static void WaitAndExecuteMessages();

  // The calling task's error stack, made when absent and inCreate is true.
  static VErrorTaskContext* GetErrorContext(bool inCreate);
  // Pushes on the calling task's error stack and reports the error to the
  // debug manager unless a scope silences it; false for a null error.
  static bool PushError(VErrorBase* inError);
  // PushError, then releases the caller's reference.
  static bool PushRetainedError(VErrorBase* inError);
  static void PushErrors(const VErrorContext* inContext);
  // Raises VE_THREAD_NOT_STARTED for the thread of that name and the
  // errno value that tells why; answers the code.
  static VError ThrowThreadNotStarted(const VString& inThread, int inReason);
  // Empties the top context of the calling task's error stack.
  static void FlushErrors();

  // The calling task keeps a reference on each registered object (once)
  // until it is unregistered or the task ends.
  static void RegisterJSONObject(VJSONObject* inObject);
  static void UnregisterJSONObject(VJSONObject* inObject);

  // Task-local data by key (from VTaskMgr::CreateDataKey); null for key 0 or
  // a key never set.
  static void* GetCurrentData(uint32_t inKey);
  static void SetCurrentData(uint32_t inKey, void* inValue);

  // ------------------------------------------------------------ task layer
  XMacTask* GetPlatformTask() const { return fPlatformTask; }
  // Runs the task on the calling thread or fiber (called by the platform).
  void _Run();
  // Dying to dead; wakes the tasks waiting for the death.
  void _SetStateDead();
  // The calling task waits for one message at most inMilliseconds.
  VMessage* _RetainMessageWithTimeout(int32_t inMilliseconds, bool* outTimedOut);
  // Executes inFirst and the messages behind it, each in an error scope of
  // its own; without message, an idle pass when one is due.
  bool _ExecuteMessages(VMessage* inFirst, bool inWithIdle);
  bool _CheckIdleEvents();
  int* _GetFiberWakeFlag() { return &fFiberWakeFlag; }
  // Shows the reason when none is shown; true when it did.
  bool _BeginWaiting(ETaskWaitingReason inReason);
  void _EndWaiting(bool inBegan);

 private:
  friend class VTaskMgr;

  // The main task, made by the manager for the calling thread.
  explicit VTask(VTaskMgr* inManager);
  void _Construct(size_t inStackSize, ETaskStyle inStyle);
  bool _AllocateMessageQueueIfNeeded();
  // Dying at the end of the task's work or by Kill: 2 -> 3.
  bool _BecomeDying();
  // Stops messaging and cancels what is left in the queue.
  void _StopMessages();
  void _ReleaseJSONObjects();
  void _ReleaseActivityToken();
  // The calling task's wait in slices, up to inMilliseconds (negative:
  // without limit).
  void _WaitAndExecuteMessages(int32_t inMilliseconds, bool* outElapsed);

  XMacTask* fPlatformTask = nullptr;
  // Why the platform task's thread could not be made; 0 when it was, or
  // when the style has none.
  int fStartError = 0;
  VTaskID fID = 0;
  ETaskStyle fStyle = eTaskStylePreemptive;
  VTaskMgr* fManager;
  std::atomic<uint32_t> fState{eTaskStateCreated};
  std::atomic<uint32_t> fWaitingReason{eWaitingForNothing};
  std::atomic<uint32_t> fDyingTick{0};
  uint32_t fLastIdleTick = 0;
  uint32_t fIdleInterval = 1;
  Function fFunction;
  VString* fName = nullptr;
  VValueBag* fProperties = nullptr;
  std::atomic<VMessageQueue*> fMessageQueue{nullptr};
  std::atomic<uint32_t> fWakeUpCount{0};
  mutable std::atomic<size_t> fStackSize{0};
  VErrorTaskContext* fErrorContext = nullptr;
  bool fIsFiber = false;
  bool fIsPreemptive = false;
  VDebugContext fDebugContext;
  bool fInIdleCheck = false;
  // Guards the idlers and the pass's state; held only briefly, never while
  // an idler runs.
  std::mutex fIdlerLock;
  std::condition_variable fIdlerDone;
  std::vector<IIdleable*> fIdlers;
  // Cleared by every change of the list: the pass in progress stops.
  bool fCallingIdlers = false;
  // The idler that the pass calls right now.
  IIdleable* fCalledIdler = nullptr;
  std::vector<void*> fData;
  std::set<VJSONObject*> fJSONObjects;
  VIntlMgr* fIntlMgr = nullptr;
  // Queues of the tasks waiting for this one's death, one reference each.
  std::vector<VMessageQueue*> fDeathWaiters;
  // Changed through std::atomic_ref: a sleeping fiber waits on it.
  alignas(std::atomic_ref<int>::required_alignment) int fFiberWakeFlag = 0;
  std::atomic<uint32_t> fLastResponseTime{0};
  // Keeps the process busy from Run to the task's death. Released by the
  // ending thread, by the task itself or by the destructor, whichever comes
  // first.
  std::atomic<VActivityToken*> fActivityToken{nullptr};
  VQzTask* fQzTask = nullptr;
  IRefCountable* fQzTaskHolder = nullptr;
};

}  // namespace qorv
QORV_API_END
