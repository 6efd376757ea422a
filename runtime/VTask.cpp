/*
 * Runs a task through its life: created, started on a fiber or its own platform thread, running,
 * dying, dead. State moves by compare-and-swap, so that callers racing to start or end a task
 * cannot both succeed. While it runs, a task alternates its own work with messages from its queue
 * and, when none came, idle calls. Names, properties and the list of those waiting for a death are
 * guarded by the manager's lock, idlers by a lock of their own. The static methods act on the
 * calling task and mostly do little or nothing on a thread that is no task.
 */
#include "runtime/VTask.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "app/VActivityToken.h"
#include "app/VProcess.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "runtime/IFiberScheduler.h"
#include "runtime/VDebugMgr.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VMessage.h"
#include "runtime/VMessageQueue.h"
#include "runtime/VSystem.h"
#include "runtime/mac/XMacTask.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

// The process's settings, made by its start-up; null before and after it.
VIntlMgr* ProcessIntlManager() {
  return VProcess::sInstance != nullptr ? VProcess::sInstance->GetIntlManager() : nullptr;
}

// Sleeps the calling thread, resuming after signals.
void SleepThread(int32_t inMilliseconds) {
  // Split into whole seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
  timespec remaining{inMilliseconds / 1000, static_cast<long>(inMilliseconds % 1000) * 1000000L};
  // clock_nanosleep returns its error instead of setting errno, and on EINTR writes the time left
  // into its last argument, so the loop sleeps just the rest.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
  }
}

// The calling task's fiber scheduler gives the processor up; any other
// caller yields to the system.
void YieldProcessor() { VTaskMgr::YieldNow(); }

}  // namespace

// ---------------------------------------------------------------- construction

VTask::VTask(size_t inStackSize, ETaskStyle inStyle, Function&& inFunction)
    : fManager(VTaskMgr::sInstance), fFunction(std::move(inFunction)) {
  _Construct(inStackSize, inStyle);
}

VTask::VTask(VObject*, size_t inStackSize, ETaskStyle inStyle, int (*inProcedure)(VTask*))
    : fManager(VTaskMgr::sInstance) {
  // The procedure's result is dropped. With a null procedure fFunction stays empty, and _Run then
  // takes the DoInit, DoRun, DoDeInit path.
  if (inProcedure != nullptr) fFunction = [inProcedure] { (void)inProcedure(VTask::GetCurrent()); };
  _Construct(inStackSize, inStyle);
}

// Describes the thread that is already running, so the state starts at running and Run would
// refuse this task. Whether it counts as a fiber depends on the platform manager, not on a style
// passed in.
VTask::VTask(VTaskMgr* inManager) : fManager(inManager) {
  fState.store(eTaskStateRunning);
  fStyle = eTaskStylePreemptive;
  fStackSize.store(VTaskMgr::GetStackSizeForMainTask());
  fIsFiber = inManager->fPlatform.AreFibersAllowed();
  fIsPreemptive = !fIsFiber;
  if (VIntlMgr* process = ProcessIntlManager()) fIntlMgr = process->Clone();
  fPlatformTask = inManager->fPlatform.CreateMain(this);
  fID = VTaskMgr::GetNewTaskID(this);
  SetMessagingTask(fID);
}

void VTask::_Construct(size_t inStackSize, ETaskStyle inStyle) {
  fStyle = inStyle;
  fStackSize.store(inStackSize);
  fIsFiber = inStyle == eTaskStyleFiber;
  fIsPreemptive = inStyle == eTaskStylePreemptive;
  if (VIntlMgr* process = ProcessIntlManager()) fIntlMgr = process->Clone();
  // A failure is not reported here: the reason is left in fStartError, and Run throws it when it
  // finds no platform task.
  fPlatformTask = VTaskMgr::GetPlatformManager().Create(this, inStyle, fStartError);
  fID = VTaskMgr::GetNewTaskID(this);
  SetMessagingTask(fID);
}

VTask::~VTask() {
  // First the thread: until it has ended it may still look at the task.
  delete fPlatformTask;
  fPlatformTask = nullptr;
  // The task owns one reference to each of these, and the activity token goes here too in case the
  // task was never run to its end.
  ReleaseRefCountable(&fIntlMgr);
  ReleaseRefCountable(&fProperties);
  _ReleaseActivityToken();
  // Others may hold the queue through RetainMessageQueue and outlive the task, so its messages are
  // cancelled before the task's own reference goes.
  if (VMessageQueue* queue = fMessageQueue.exchange(nullptr)) {
    queue->CancelMessages();
    queue->Release();
  }
  ReleaseRefCountable(&fErrorContext);
  // Entries still listed hold a reference each, taken in WaitForDeath; no one else would give
  // these up.
  for (VMessageQueue* queue : fDeathWaiters) queue->Release();
  delete fName;
  _ReleaseJSONObjects();
}

// ---------------------------------------------------------------- life

bool VTask::Run() {
  if (fPlatformTask == nullptr) {
    // Its thread could not be made: told where the task was to start, and
    // by its name, which it did not have when it was made.
    if (fStartError != 0) {
      VString name;
      GetName(name);
      ThrowThreadNotStarted(name, fStartError);
    }
    return false;
  }
  // A fiber scheduler may take the start over. Only when it reports the task as not handled does
  // the start go on below with the platform task.
  if (fStyle == eTaskStyleFiber) {
    if (IFiberScheduler* scheduler = VTaskMgr::RetainFiberScheduler()) {
      bool notHandled = true;
      const bool ran = scheduler->RunFiber(this, &notHandled);
      scheduler->Release();
      if (!notHandled) return ran;
    }
  }
  // Only one caller gets from created to starting, so a second Run returns false and neither token
  // nor registration is made twice.
  uint32_t expected = eTaskStateCreated;
  if (!fState.compare_exchange_strong(expected, eTaskStateStarting)) return false;
  VString tokenName("Running task ");
  VString name;
  GetName(name);
  tokenName.AppendString(name);
  // Held from the start until the task is dead or destroyed, or until it calls
  // ReleaseCurrentActivityToken. The pointer is taken out by exchange, so whichever comes first
  // releases it and the others find null.
  fActivityToken.store(new VActivityToken(tokenName));
  VTaskMgr::RegisterTask(this);
  if (fPlatformTask->Run()) return true;
  // The platform could not start it. _SetStateDead moves only a dying task to dead, so the state
  // has to pass through dying first; those waiting in WaitForDeath are then woken as for a normal
  // end.
  expected = eTaskStateStarting;
  fState.compare_exchange_strong(expected, eTaskStateDying);
  _SetStateDead();
  return false;
}

// Succeeds only from running, and only for one caller, so the dying tick keeps the moment of the
// first move and later calls do not push it forward.
bool VTask::_BecomeDying() {
  uint32_t expected = eTaskStateRunning;
  if (!fState.compare_exchange_strong(expected, eTaskStateDying)) return false;
  fDyingTick.store(VSystem::GetCurrentTicks());
  return true;
}

void VTask::Kill() {
  if (GetCurrent() != this) {
    // A starting task is killed once it runs, so that it runs its end.
    while (fState.load() == eTaskStateStarting) YieldProcessor();
  }
  // DoPrepareToDie comes before the state changes, so it can still see the task as running. It is
  // also called when the task is already dying, so an override must bear being called more than
  // once.
  if (fState.load() <= eTaskStateDying) DoPrepareToDie();
  _BecomeDying();
}

// Dead counts as dying too. The optional tick count is the time since dying began, and 0 for a
// task that is not dying.
bool VTask::IsDying(int32_t* outTicks) const {
  const bool dying = fState.load() >= eTaskStateDying;
  if (outTicks != nullptr) {
    // The difference of the wrapping tick count, read as signed.
    const int32_t ticks = static_cast<int32_t>(VSystem::GetCurrentTicks() - fDyingTick.load());
    *outTicks = dying ? (ticks < 0 ? -ticks : ticks) : 0;
  }
  return dying;
}

void VTask::_StopMessages() {
  StopMessaging();
  // Closed rather than only emptied: a sender that bound to this task just
  // before messaging stopped would otherwise queue a message that nobody
  // ever runs, and wait for it for ever.
  if (_AllocateMessageQueueIfNeeded()) fMessageQueue.load()->Close();
}

void VTask::_Run() {
  uint32_t expected = eTaskStateStarting;
  // Anything but a starting task returns at once, without the start and stop notices to the
  // manager.
  if (!fState.compare_exchange_strong(expected, eTaskStateRunning)) return;
  VTaskMgr::_TaskStarted(this);
  if (fFunction) {
    // A task built on a function ends when that function returns; DoInit, DoRun, DoDeInit and
    // DoPrepareToDie are not called on this path.
    fFunction();
    _BecomeDying();
  } else {
    DoInit();
    while (fState.load() < eTaskStateDying) {
      // A fiber shares its thread, so it gives the others a turn before each round.
      if (fIsFiber) VTaskMgr::Yield();
      if (!DoRun()) {
        Kill();
        break;
      }
      // One round handles the messages queued so far; with none, _ExecuteMessages gets null and
      // looks at idle work instead. Without a queue this round does neither.
      if (VMessageQueue* queue = fMessageQueue.load()) _ExecuteMessages(queue->RetainMessage(), true);
    }
    DoDeInit();
  }
  // Messaging stops first, so no new message arrives while the task's objects and data are being
  // torn down. Exit goes through the same steps in the same order.
  _StopMessages();
  _ReleaseJSONObjects();
  DisposeAllData();
  VTaskMgr::_TaskStopped(this);
}

void VTask::_ReleaseJSONObjects() {
  std::set<VJSONObject*> objects;
  // Emptied before the releases: an object that unregisters itself while being released then finds
  // nothing to erase and cannot disturb the loop.
  objects.swap(fJSONObjects);
  for (VJSONObject* object : objects) object->Release();
}

void VTask::_ReleaseActivityToken() {
  if (VActivityToken* token = fActivityToken.exchange(nullptr)) token->Release();
}

void VTask::_SetStateDead() {
  _ReleaseActivityToken();
  std::vector<VMessageQueue*> waiters;
  {
    // The list is taken and the state set under one hold of the lock under which WaitForDeath
    // checks the state and adds its queue. A waiter therefore either sees the task dead or is in
    // the list and gets nudged.
    std::lock_guard lock(fManager->fLock);
    waiters.swap(fDeathWaiters);
    uint32_t expected = eTaskStateDying;
    fState.compare_exchange_strong(expected, eTaskStateDead);
    fManager->fDeadTasksPresent.store(true);
  }
  // Done outside the lock. The nudge ends the wait on the queue without a message, and the release
  // gives up the list's reference.
  for (VMessageQueue* queue : waiters) {
    queue->Nudge();
    queue->Release();
  }
}

// Ends the calling task from anywhere in its code. Since control does not go back through _Run,
// the ending steps are repeated here before the platform task exits. A task not yet starting or
// already dead is left alone.
void VTask::Exit(VTask* inNext) {
  VTask* task = GetCurrent();
  if (task == nullptr) return;
  const uint32_t state = task->fState.load();
  if (state < eTaskStateStarting || state > eTaskStateDying) return;
  task->fState.exchange(eTaskStateDying);
  task->fDyingTick.store(VSystem::GetCurrentTicks());
  task->_StopMessages();
  task->_ReleaseJSONObjects();
  task->DisposeAllData();
  VTaskMgr::_TaskStopped(task);
  task->fPlatformTask->Exit(inNext);
}

// Returns whether the task is dead, not whether the wait was long enough. A timeout of 0 or less
// only looks at the state. A task waiting for itself gets false at once, as it could never see its
// own end.
bool VTask::WaitForDeath(int32_t inTimeoutMs) {
  VTask* caller = GetCurrent();
  if (caller == this) return false;
  const uint32_t start = VSystem::GetCurrentTime();
  VMessageQueue* queue = caller != nullptr ? caller->RetainMessageQueue() : nullptr;
  bool registered = false;
  if (queue != nullptr) {
    std::lock_guard lock(fManager->fLock);
    // One entry per wait, so that a nested wait for the same task does not
    // take the outer one's away.
    if (fState.load() != eTaskStateDead) {
      // A second reference, owned by the list; the one from RetainMessageQueue belongs to this
      // call.
      queue->Retain();
      fDeathWaiters.push_back(queue);
      registered = true;
    }
  }
  const bool began = caller != nullptr && caller->_BeginWaiting(eWaitingForDeath);
  while (fState.load() != eTaskStateDead) {
    // Differences of the wrapping clock, read as signed, stay right across
    // the wrap.
    const int32_t elapsed = static_cast<int32_t>(VSystem::GetCurrentTime() - start);
    if (elapsed >= inTimeoutMs) break;
    if (caller != nullptr) {
      // The caller goes on running its own messages while it waits, so a dying task that needs an
      // answer from it is not blocked. Such a message may itself wait for a death, which nests
      // this method.
      caller->_ExecuteMessages(caller->_RetainMessageWithTimeout(inTimeoutMs - elapsed, nullptr), true);
    } else {
      // Nobody wakes a thread that is no task: it looks again now and then
      // without keeping a processor busy.
      SleepThread(std::min(inTimeoutMs - elapsed, 1));
    }
  }
  if (caller != nullptr) caller->_EndWaiting(began);
  // If the entry is still listed, the wait timed out and its reference is released here. If it is
  // gone, _SetStateDead has taken the list and releases that reference itself. With several equal
  // entries it does not matter which one is erased.
  if (registered) {
    bool removed = false;
    {
      std::lock_guard lock(fManager->fLock);
      auto it = std::find(fDeathWaiters.begin(), fDeathWaiters.end(), queue);
      if (it != fDeathWaiters.end()) {
        fDeathWaiters.erase(it);
        removed = true;
      }
    }
    if (removed) queue->Release();
  }
  if (queue != nullptr) queue->Release();
  return fState.load() == eTaskStateDead;
}

// Zero or less only yields. A thread that is no task returns at once for a positive time.
void VTask::Sleep(int32_t inMilliseconds) {
  VTask* task = GetCurrent();
  if (inMilliseconds <= 0) {
    YieldProcessor();
    return;
  }
  if (task == nullptr) return;
  const bool began = task->_BeginWaiting(eWaitingSleeping);
  if (task->fIsFiber) {
    // Cleared first, so that a wake-up left from before does not end this sleep. The fiber then
    // waits while the flag is 0, and WakeUp sets it to 1.
    std::atomic_ref<int>(task->fFiberWakeFlag).store(0);
    VTaskMgr::CurrentFiberWaitFlagWithTimeout(&task->fFiberWakeFlag, 0, inMilliseconds);
  } else if (task->fPlatformTask != nullptr) {
    task->fPlatformTask->Sleep(inMilliseconds);
  }
  task->_EndWaiting(began);
}

void VTask::WakeUp() {
  if (fPlatformTask == nullptr) return;
  if (fIsFiber)
    std::atomic_ref<int>(fFiberWakeFlag).store(1);
  else
    fPlatformTask->WakeUp();
}

// Only the outermost wait records its reason. In WaitForDeath the reason is waiting for death; the
// message wait inside finds it taken, gets false, and its _EndWaiting leaves the outer reason
// standing.
bool VTask::_BeginWaiting(ETaskWaitingReason inReason) {
  uint32_t expected = eWaitingForNothing;
  return fWaitingReason.compare_exchange_strong(expected, inReason);
}

void VTask::_EndWaiting(bool inBegan) {
  if (inBegan) fWaitingReason.store(eWaitingForNothing);
}

// ---------------------------------------------------------------- description

bool VTask::IsMain() const { return VTaskMgr::GetMainTask() == this; }

void VTask::SetName(const VString& inName) {
  {
    std::lock_guard lock(fManager->fLock);
    if (fName == nullptr)
      fName = new VString(inName);
    else
      *fName = inName;
  }
  // The platform call names the current thread, so the system sees the name only when a task names
  // itself; for another task just the stored name changes.
  if (GetCurrent() == this) VTaskMgr::GetPlatformManager().SetCurrentThreadName(inName, fID);
}

void VTask::GetName(VString& outName) const {
  std::lock_guard lock(fManager->fLock);
  if (fName != nullptr)
    outName = *fName;
  else
    outName.Clear();
}

VValueBag* VTask::RetainProperties() const {
  std::lock_guard lock(fManager->fLock);
  // Retained under the lock, or SetProperties could release the bag between reading the pointer
  // and retaining it. The caller owns the reference and may get null.
  if (fProperties != nullptr) fProperties->Retain();
  return fProperties;
}

void VTask::SetProperties(const VValueBag* inProperties) {
  // The new bag is retained before the old one is released, so passing the bag already set is
  // harmless. The old one goes outside the lock, as its destruction may run other code.
  if (inProperties != nullptr) inProperties->Retain();
  VValueBag* old = nullptr;
  {
    std::lock_guard lock(fManager->fLock);
    old = fProperties;
    fProperties = const_cast<VValueBag*>(inProperties);
  }
  if (old != nullptr) old->Release();
}

pthread_t VTask::GetSystemID() const { return fPlatformTask != nullptr ? fPlatformTask->GetThread() : pthread_t(); }

bool VTask::GetCPUUsage(double& outUsage) const {
  outUsage = 0.0;
  return fPlatformTask != nullptr && fPlatformTask->GetCPUUsage(outUsage);
}

bool VTask::GetCPUTimes(double& outSystem, double& outUser) const {
  outSystem = 0.0;
  outUser = 0.0;
  return fPlatformTask != nullptr && fPlatformTask->GetCPUTimes(outSystem, outUser);
}

size_t VTask::GetStackSize() const {
  size_t size = fStackSize.load();
  // Zero means that no size was asked for; the default is looked up once and kept.
  if (size == 0) {
    size = IsMain() ? VTaskMgr::GetStackSizeForMainTask() : VTaskMgr::GetDefaultStackSize();
    fStackSize.store(size);
  }
  return size;
}

DialectCode VTask::GetDialectCode() const { return fIntlMgr != nullptr ? fIntlMgr->GetDialectCode() : DC_NONE; }

// The holder is stored without taking a reference; RetainQzTask retains the holder, not the task
// pointer it returns.
void VTask::SetQzTask(VQzTask* inTask, IRefCountable* inHolder) {
  std::lock_guard lock(fManager->fLock);
  fQzTask = inTask;
  fQzTaskHolder = inHolder;
}

VQzTask* VTask::RetainQzTask() const {
  std::lock_guard lock(fManager->fLock);
  if (fQzTaskHolder != nullptr) fQzTaskHolder->Retain();
  return fQzTask;
}

void VTask::DisposeAllData() {
  std::vector<void*> data;
  // Swapped out first, so the slots already read as empty while the values are disposed of, and a
  // second call has nothing left to dispose.
  data.swap(fData);
  VTaskMgr::DisposeData(data.data(), data.data() + data.size());
}

// ---------------------------------------------------------------- the calling task

VTask* VTask::GetCurrent() { return VTaskMgr::GetCurrentTask(); }

bool VTask::IsCurrentMain() {
  VTask* main = VTaskMgr::GetMainTask();
  // With no main task known, any caller counts as main.
  return main == nullptr || main == GetCurrent();
}

VIntlMgr* VTask::GetCurrentIntlManager() {
  if (VTask* task = GetCurrent(); task != nullptr && task->fIntlMgr != nullptr) return task->fIntlMgr;
  return ProcessIntlManager();
}

void VTask::ReleaseCurrentActivityToken() {
  if (VTask* task = GetCurrent()) task->_ReleaseActivityToken();
}

void VTask::SetCurrentIntlManager(VIntlMgr* inManager) {
  VTask* task = GetCurrent();
  // Null is ignored, so a task cannot drop its settings this way, and setting the same manager
  // again changes no reference count.
  if (task == nullptr || inManager == nullptr || inManager == task->fIntlMgr) return;
  inManager->Retain();
  VIntlMgr* old = task->fIntlMgr;
  task->fIntlMgr = inManager;
  if (old != nullptr) old->Release();
}

void VTask::SetCurrentDialectCode(DialectCode inDialect, uint8_t inOptions) {
  if (GetCurrent() == nullptr) return;
  VIntlMgr* manager = VIntlMgr::Create(inDialect, inDialect, inOptions);
  if (manager == nullptr) return;
  SetCurrentIntlManager(manager);
  // SetCurrentIntlManager took the task's own reference; this gives up the one from Create.
  manager->Release();
}

UniChar VTask::GetWildChar() {
  VIntlMgr* manager = GetCurrentIntlManager();
  return manager != nullptr ? manager->GetWildChar() : u'@';
}

void* VTask::GetCurrentData(uint32_t inKey) {
  VTask* task = GetCurrent();
  // Keys start at 1 and 0 is no key. Key 3 reads slot 2; a key beyond the slots reads as null,
  // like one never set.
  if (task == nullptr || inKey == 0 || inKey > task->fData.size()) return nullptr;
  return task->fData[inKey - 1];
}

void VTask::SetCurrentData(uint32_t inKey, void* inValue) {
  VTask* task = GetCurrent();
  if (task == nullptr || inKey == 0) return;
  // Grows to the highest key used: setting key 3 on an empty task makes three slots, the first two
  // null.
  if (task->fData.size() < inKey) task->fData.resize(inKey, nullptr);
  task->fData[inKey - 1] = inValue;
}

void VTask::RegisterJSONObject(VJSONObject* inObject) {
  VTask* task = GetCurrent();
  if (task == nullptr || inObject == nullptr) return;
  // One reference per object however often it is registered, so a single UnregisterJSONObject
  // gives it up.
  if (task->fJSONObjects.insert(inObject).second) inObject->Retain();
}

void VTask::UnregisterJSONObject(VJSONObject* inObject) {
  VTask* task = GetCurrent();
  if (task == nullptr || inObject == nullptr) return;
  if (task->fJSONObjects.erase(inObject) != 0) inObject->Release();
}

// ---------------------------------------------------------------- error stack

VErrorTaskContext* VTask::GetErrorContext(bool inCreate) {
  VTask* task = GetCurrent();
  if (task == nullptr) return nullptr;
  // Made on first need. With inCreate false, or when memory is short, the caller may get null.
  if (task->fErrorContext == nullptr && inCreate) task->fErrorContext = new (std::nothrow) VErrorTaskContext;
  return task->fErrorContext;
}

bool VTask::PushError(VErrorBase* inError) {
  if (inError == nullptr) return false;
  VErrorTaskContext* stack = GetErrorContext(true);
  if (stack == nullptr) return false;
  bool silent = false;
  const bool pushed = stack->PushError(inError, &silent);
  // The debug manager hears only of errors that were really pushed and that the stack did not
  // report as silent.
  if (pushed && !silent) VDebugMgr::Get().ErrorThrown(inError);
  return pushed;
}

// Takes over the caller's reference and releases it whether or not the push succeeded.
bool VTask::PushRetainedError(VErrorBase* inError) {
  const bool pushed = PushError(inError);
  if (inError != nullptr) inError->Release();
  return pushed;
}

void VTask::PushErrors(const VErrorContext* inContext) {
  if (inContext == nullptr || inContext->GetErrorsCount() == 0) return;
  if (VErrorTaskContext* stack = GetErrorContext(true)) stack->PushErrorsFromContext(inContext);
}

VError VTask::ThrowThreadNotStarted(const VString& inThread, int inReason) {
  VString reason;
  // A temporary error is used just to turn the system's error number into text; that text becomes
  // the reason attribute of the error that is pushed.
  VErrorBase(MakePosixVError(inReason)).GetErrorDescription(reason);
  VErrorBase* error = new VErrorBase(VE_THREAD_NOT_STARTED);
  error->GetBag()->SetAttribute(StaticKey("thread"), inThread);
  error->GetBag()->SetAttribute(StaticKey("reason"), reason);
  PushRetainedError(error);
  return VE_THREAD_NOT_STARTED;
}

void VTask::FlushErrors() {
  if (VErrorTaskContext* stack = GetErrorContext(false)) stack->Flush();
}

VError VTask::GetLastError() const { return fErrorContext != nullptr ? fErrorContext->GetLastError() : VE_OK; }

size_t VTask::CountErrors() const {
  const VErrorContext* top = fErrorContext != nullptr ? fErrorContext->GetLastContext() : nullptr;
  // Counts the errors of the top context only, not those of the contexts below it.
  return top != nullptr ? top->GetErrorsCount() : 0;
}

bool VTask::FailedForMemory() const { return fErrorContext != nullptr && fErrorContext->FailedForMemory(); }

// ---------------------------------------------------------------- messages

bool VTask::_AllocateMessageQueueIfNeeded() {
  if (fMessageQueue.load() != nullptr) return true;
  VMessageQueue* queue = new (std::nothrow) VMessageQueue;
  if (queue == nullptr) return false;
  VMessageQueue* expected = nullptr;
  // The loser of a race gives its queue up.
  if (!fMessageQueue.compare_exchange_strong(expected, queue)) queue->Release();
  return true;
}

VMessageQueue* VTask::RetainMessageQueue() {
  if (!_AllocateMessageQueueIfNeeded()) return nullptr;
  VMessageQueue* queue = fMessageQueue.load();
  queue->Retain();
  return queue;
}

bool VTask::AddMessage(VMessage* inMessage) {
  if (!_AllocateMessageQueueIfNeeded()) return false;
  return fMessageQueue.load()->AddMessage(inMessage);
}

void VTask::SetMessageQueueEvent() {
  if (!_AllocateMessageQueueIfNeeded()) return;
  // Counted before the event is set, so that a _WaitAndExecuteMessages woken by it already sees
  // the changed count and leaves its loop.
  fWakeUpCount.fetch_add(1);
  fMessageQueue.load()->SetEvent();
}

bool VTask::IsAnyMessagePending() const {
  VMessageQueue* queue = fMessageQueue.load();
  return queue != nullptr && !queue->IsEmpty();
}

bool VTask::IsResponding() const { return VSystem::GetCurrentTime() - fLastResponseTime.load() < 1000; }

VMessage* VTask::_RetainMessageWithTimeout(int32_t inMilliseconds, bool* outTimedOut) {
  IFiberScheduler* scheduler = VTaskMgr::RetainFiberScheduler();
  if (scheduler != nullptr) scheduler->SetDirectUpdateAllowedEvenIfWaitingForFlag(true);
  const bool began = _BeginWaiting(eWaitingForMessage);
  VMessage* message = nullptr;
  // When no queue can be made, the result is null and outTimedOut stays untouched, which
  // _WaitAndExecuteMessages reads as a reason to stop rather than to spin.
  if (_AllocateMessageQueueIfNeeded()) message = fMessageQueue.load()->RetainMessageWithTimeout(inMilliseconds, outTimedOut);
  _EndWaiting(began);
  if (scheduler != nullptr) {
    scheduler->SetDirectUpdateAllowedEvenIfWaitingForFlag(false);
    scheduler->Release();
  }
  return message;
}

// Takes over the reference to inFirst, which may be null, and then empties the queue, including
// messages added meanwhile. Idle work is considered only if nothing was executed. The response
// time is renewed either way, so IsResponding stays true for a task that comes by here often
// enough.
bool VTask::_ExecuteMessages(VMessage* inFirst, bool inWithIdle) {
  bool executed = false;
  for (VMessage* message = inFirst; message != nullptr;) {
    {
      StErrorContextInstaller scope(false, false);
      message->Execute();
    }
    message->Release();
    executed = true;
    VMessageQueue* queue = fMessageQueue.load();
    message = queue != nullptr ? queue->RetainMessage() : nullptr;
  }
  if (!executed && inWithIdle) _CheckIdleEvents();
  fLastResponseTime.store(VSystem::GetCurrentTime());
  return executed;
}

bool VTask::_CheckIdleEvents() {
  // Idle code may itself run messages and come back here; the flag stops it from nesting.
  if (fInIdleCheck) return false;
  const uint32_t now = VSystem::GetCurrentTicks();
  // More than the interval must have passed: with an interval of 6 and a last tick of 100, tick
  // 106 is still too early and 107 runs. The unsigned difference holds across a wrap of the tick
  // count.
  if (now - fLastIdleTick <= fIdleInterval) return false;
  fInIdleCheck = true;
  fLastIdleTick = now;
  DoIdle();
  CallIdlers();
  VTaskMgr::_CheckDelayedMessages();
  fInIdleCheck = false;
  return true;
}

void VTask::CancelMessages(const IMessageable* inTarget) {
  if (VMessageQueue* queue = fMessageQueue.load()) queue->CancelMessages(inTarget);
}

size_t VTask::CountMessagesFor(const IMessageable* inTarget) const {
  VMessageQueue* queue = fMessageQueue.load();
  return queue != nullptr ? queue->CountMessagesFor(inTarget) : 0;
}

uint32_t VTask::GetMessageQueueStamp() const {
  VMessageQueue* queue = fMessageQueue.load();
  return queue != nullptr ? queue->GetStamp() : 0;
}

// ---------------------------------------------------------------- idlers

void VTask::RegisterIdler(IIdleable* inIdler) {
  if (inIdler == nullptr) return;
  std::lock_guard lock(fIdlerLock);
  if (std::find(fIdlers.begin(), fIdlers.end(), inIdler) == fIdlers.end()) fIdlers.push_back(inIdler);
  // Ends a pass of CallIdlers after its current call, since the pass works on an older copy of the
  // list. The new idler is called from the next pass on.
  fCallingIdlers = false;
}

void VTask::UnregisterIdler(IIdleable* inIdler) {
  if (inIdler == nullptr) return;
  std::unique_lock lock(fIdlerLock);
  fIdlers.erase(std::remove(fIdlers.begin(), fIdlers.end(), inIdler), fIdlers.end());
  fCallingIdlers = false;
  // The task itself may be inside that very call (an idler that stops
  // itself): it returns into the pass, which calls nothing more.
  if (GetCurrent() != this) fIdlerDone.wait(lock, [&] { return fCalledIdler != inIdler; });
}

void VTask::CallIdlers() {
  if (GetCurrent() != this) return;
  std::vector<IIdleable*> idlers;
  {
    std::lock_guard lock(fIdlerLock);
    if (fIdlers.empty()) return;
    // Works on a copy and calls Idle without the lock, because an idler may register or unregister
    // idlers, which takes the same lock and changes the list.
    idlers = fIdlers;
    fCallingIdlers = true;
  }
  for (IIdleable* idler : idlers) {
    {
      // Looked at before each call: an idler unregistered meanwhile may be
      // gone already.
      std::lock_guard lock(fIdlerLock);
      if (!fCallingIdlers) break;
      fCalledIdler = idler;
    }
    idler->Idle();
    {
      std::lock_guard lock(fIdlerLock);
      fCalledIdler = nullptr;
    }
    fIdlerDone.notify_all();
  }
  std::lock_guard lock(fIdlerLock);
  fCallingIdlers = false;
}

// ---------------------------------------------------------------- the calling task's messages

bool VTask::ExecuteMessages(bool inWithIdle) {
  VTask* task = GetCurrent();
  if (task == nullptr) return false;
  VMessageQueue* queue = task->fMessageQueue.load();
  return task->_ExecuteMessages(queue != nullptr ? queue->RetainMessage() : nullptr, inWithIdle);
}

bool VTask::ExecuteMessagesWithTimeout(int32_t inMilliseconds, bool inWithIdle) {
  VTask* task = GetCurrent();
  if (task == nullptr) return false;
  return task->_ExecuteMessages(task->_RetainMessageWithTimeout(inMilliseconds, nullptr), inWithIdle);
}

VMessage* VTask::RetainMessageWithTimeout(int32_t inMilliseconds) {
  VTask* task = GetCurrent();
  return task != nullptr ? task->_RetainMessageWithTimeout(inMilliseconds, nullptr) : nullptr;
}

void VTask::WaitAndExecuteMessages(int32_t inMilliseconds, bool* outElapsed) {
  // No time to wait counts as elapsed at once, without running any message.
  if (inMilliseconds < 1) {
    if (outElapsed != nullptr) *outElapsed = true;
    return;
  }
  VTask* task = GetCurrent();
  if (task == nullptr) {
    if (outElapsed != nullptr) *outElapsed = false;
    return;
  }
  task->_WaitAndExecuteMessages(inMilliseconds, outElapsed);
}

void VTask::WaitAndExecuteMessages() {
  if (VTask* task = GetCurrent()) task->_WaitAndExecuteMessages(-1, nullptr);
}

// A negative time means no limit. outElapsed becomes true only when the limit was reached, not
// when the wait ended by a wake-up or because the task is dying.
void VTask::_WaitAndExecuteMessages(int32_t inMilliseconds, bool* outElapsed) {
  bool elapsed = false;
  if (fState.load() <= eTaskStateRunning) {
    const bool withLimit = inMilliseconds >= 0;
    const uint32_t wakeUps = fWakeUpCount.load();
    const uint32_t start = VSystem::GetCurrentTime();
    for (;;) {
      if (fWakeUpCount.load() != wakeUps) break;
      // Differences of the wrapping clock, read as signed, stay right
      // across the wrap.
      const int32_t passed = static_cast<int32_t>(VSystem::GetCurrentTime() - start);
      // Waits at most a second at a time, so that idle work and the dying state are looked at
      // between slices. A quiet wait of 2500 ms takes slices of about 1000, 1000 and 500; the
      // clamp keeps a late pass from going negative.
      const int32_t slice = withLimit ? std::clamp(inMilliseconds - passed, 0, 1000) : 1000;
      bool timedOut = false;
      VMessage* message = _RetainMessageWithTimeout(slice, &timedOut);
      // No message and no timeout means that the queue was woken on purpose, which ends the wait.
      if (message == nullptr && !timedOut) break;
      _ExecuteMessages(message, true);
      if (withLimit && static_cast<int32_t>(VSystem::GetCurrentTime() - start) >= inMilliseconds) {
        elapsed = true;
        break;
      }
      if (fState.load() >= eTaskStateDying) break;
    }
  }
  if (outElapsed != nullptr) *outElapsed = elapsed;
}

}  // namespace qorv
