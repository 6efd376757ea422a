/*
 * Keeps one process-wide registry of tasks and, beside it, the delayed messages, the data keys,
 * the stack sizes and the current fiber scheduler. Init must succeed first: it starts the platform
 * layer and puts the main task at the head of the list; RegisterTask adds others behind it, and
 * PurgeDeadTasks takes them out once dead. A single lock guards this shared state. Code that could
 * call back into the manager, such as message aborts, data destructors and scheduler calls, is run
 * after the lock is let go, on objects retained or removed while it was held. DeInit undoes the
 * start in reverse, ending with the platform layer.
 */
#include "runtime/VTaskMgr.h"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <new>

#include "memory_strings/VString.h"
#include "runtime/IFiberScheduler.h"
#include "runtime/IMessageable.h"
#include "runtime/SpinLock.h"
#include "runtime/VSystem.h"
#include "runtime/VMessage.h"
#include "runtime/VMessageQueue.h"
#include "runtime/VTask.h"
#include "runtime/mac/XMacTask.h"

namespace qorv {

namespace {

// The manager outlives every static destructor and every thread still
// running while the process ends: it is never destroyed.
union ManagerStorage {
  // A union does not build a member by itself, so the constructor has to name it. Likewise the
  // union destroys nothing by itself, and the empty destructor is what leaves the manager alive at
  // exit.
  ManagerStorage() : fManager() {}
  ~ManagerStorage() {}
  VTaskMgr fManager;
};

// Made before the ordinary static objects, which may already ask for task
// ids.
__attribute__((init_priority(101))) ManagerStorage sStorage;

}  // namespace

// An address known before the program runs, so the pointer is valid even for code that starts
// ahead of the dynamic initialisers.
VTaskMgr* const VTaskMgr::sInstance = &sStorage.fManager;
std::atomic<bool> VTaskMgr::sInstanceInited{false};

VTaskMgr::VTaskMgr() = default;

// Runs the operation on a reference of its own and without the lock. A fiber may be switched away
// inside the operation, and the scheduler may be replaced meanwhile; the reference keeps the old
// one alive until the operation returns. Without a scheduler, as after DeInit, nothing happens.
template <class F>
void VTaskMgr::_WithScheduler(F inOperation) {
  IFiberScheduler* scheduler = RetainFiberScheduler();
  if (scheduler == nullptr) return;
  inOperation(scheduler);
  scheduler->Release();
}

// ---------------------------------------------------------------- start and end

bool VTaskMgr::Init(VProcess* inProcess) {
  VTaskMgr& manager = *sInstance;
  if (sInstanceInited.load()) return true;
  {
    std::lock_guard lock(manager.fLock);
    // A start after an earlier DeInit must not inherit settings: the scheduler is replaced, and
    // size 0 means that the next request computes the size anew.
    ReleaseRefCountable(&manager.fScheduler);
    manager.fScheduler = new VScheduler_void;
    manager.fMainStackSize = 0;
    manager.fDefaultStackSize = 0;
  }
  bool inited = manager.fPlatform.Init(inProcess);
  if (inited) {
    VTask* main = new VTask(&manager);
    {
      std::lock_guard lock(manager.fLock);
      // The list and fMainTask share the single reference that comes with the new task; DeInit
      // gives it back with one Release. The main task must stand at the front, because
      // RegisterTask looks there to decide where to insert.
      manager.fMainTask = main;
      manager.fTasks.insert(manager.fTasks.begin(), main);
      ++manager.fRegistryStamp;
    }
    // Called after the lock is released, since reading the task's name takes the manager's lock.
    _TaskStarted(main);
  }
  // When the platform could not start, no main task exists and the flag stays false, so that
  // DeInit returns at once and Init may be tried again.
  sInstanceInited.store(inited);
  SpinLock::Configure();
  return inited;
}

void VTaskMgr::DeInit() {
  VTaskMgr& manager = *sInstance;
  if (!sInstanceInited.load()) return;
  // Dead tasks go with their threads; the living stay registered.
  PurgeDeadTasks();
  VTask* main = nullptr;
  {
    std::lock_guard lock(manager.fLock);
    main = manager.fMainTask;
    manager.fMainTask = nullptr;
    if (main != nullptr) {
      manager.fTasks.erase(std::remove(manager.fTasks.begin(), manager.fTasks.end(), main), manager.fTasks.end());
      ++manager.fRegistryStamp;
    }
  }
  if (main != nullptr) {
    // The data goes while the main task is still registered with the platform as the current one,
    // so that a data destructor can still ask for the calling task.
    main->DisposeAllData();
    main->fState.store(eTaskStateDead);
    // Cleared before the release, which may destroy the task: the thread would otherwise keep a
    // dangling pointer as its current task.
    if (manager.fPlatform.GetCurrentTask() == main) manager.fPlatform.SetCurrentTask(nullptr);
    main->Release();
  }
  // Delayed messages that never came due would never be released.
  while (VMessage* message = _TakeDelayedMessage([](const DelayedMessage&) { return true; })) {
    message->Abort();
    message->Release();
  }
  IFiberScheduler* scheduler = nullptr;
  {
    std::lock_guard lock(manager.fLock);
    // From here on RetainFiberScheduler answers null and the fiber operations do nothing.
    std::swap(scheduler, manager.fScheduler);
  }
  if (scheduler != nullptr) scheduler->Release();
  manager.fPlatform.Deinit();
  sInstanceInited.store(false);
}

// ---------------------------------------------------------------- ids

VTaskID VTaskMgr::_FindCurrentTaskID() {
  const VTask* task = XMacTaskMgr::GetCurrentTask();
  const VTaskID id = task != nullptr ? task->GetID() : sInstance->_GetForeignThreadID();
  // A task not numbered yet (0) is looked up again next time.
  XMacTaskMgr::SetFoundTaskID(id);
  return id;
}

VTaskID VTaskMgr::_GetForeignThreadID() {
  const pthread_key_t key = fPlatform.GetForeignIDKey();
  // The id itself is stored in the thread's slot, dressed up as a pointer. An empty slot reads as
  // null, so an id of 0 could not be told from none.
  if (void* value = pthread_getspecific(key)) return static_cast<VTaskID>(reinterpret_cast<intptr_t>(value));
  // Ids go down and never come back: a lock, an error or a message that
  // recorded the id of a thread that ended is never taken for another
  // thread's. The billion and more threads past the end of the range share
  // its last id.
  VTaskID current = fForeignIDCounter.load(std::memory_order_relaxed);
  VTaskID id;
  // A failed exchange reloads the counter, and the id is computed again from the new value: two
  // threads that both read c end up with c - 1 and c - 2. At the end of the range the id equals
  // the counter and the loop stops without storing. Relaxed order is enough, as only the number
  // itself has to be unique.
  do {
    id = current > kLastForeignThreadID ? current - 1 : kLastForeignThreadID;
  } while (id != current && !fForeignIDCounter.compare_exchange_weak(current, id, std::memory_order_relaxed));
  pthread_setspecific(key, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
  return id;
}

VTaskID VTaskMgr::GetNewTaskID(VTask* inTask) {
  if (inTask == nullptr || inTask->GetPlatformTask() == nullptr) return 0;
  // An id dictated by the platform task wins over the counter. PurgeDeadTasks makes the same
  // comparison to keep such an id out of the freed ones.
  if (VTaskID id = inTask->GetPlatformTask()->GetValueForVTaskID(); id != 0) return id;
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  // Unlike the ids of foreign threads, these are used again, the one freed last first. An id
  // remembered beyond its task's death can therefore name a later task.
  if (!manager.fFreedIDs.empty()) {
    VTaskID id = manager.fFreedIDs.back();
    manager.fFreedIDs.pop_back();
    return id;
  }
  return --manager.fIDCounter;
}

// ---------------------------------------------------------------- registry

VTask* VTaskMgr::GetMainTask() {
  // The answer is not retained; it is null before Init and after DeInit.
  std::lock_guard lock(sInstance->fLock);
  return sInstance->fMainTask;
}

int32_t VTaskMgr::GetTaskCount(bool inNotDyingOnly) {
  std::lock_guard lock(sInstance->fLock);
  int32_t count = 0;
  for (VTask* task : sInstance->fTasks) {
    const uint32_t state = task->GetState();
    // The two counts overlap only in the running tasks. With one task each created, running, dying
    // and dead, true counts created and running, false counts running and dying: 2 either way, but
    // not the same two.
    if (inNotDyingOnly ? state < eTaskStateDying : (state == eTaskStateRunning || state == eTaskStateDying)) ++count;
  }
  return count;
}

VTask* VTaskMgr::RetainTaskByID(VTaskID inID) {
  std::lock_guard lock(sInstance->fLock);
  for (VTask* task : sInstance->fTasks) {
    // A dead task stays listed until the next purge, so it has to be skipped here. Retaining under
    // the lock is sound because the registry gives up its own reference only after it has taken
    // the task off the list under the same lock.
    if (task->GetID() == inID && task->GetState() != eTaskStateDead) {
      task->Retain();
      return task;
    }
  }
  return nullptr;
}

VRefPtr<VTask> VTaskMgr::GetTaskByID(VTaskID inID) { return AdoptRef(RetainTaskByID(inID)); }

void VTaskMgr::GetTasks(std::vector<VRefPtr<VTask>>& outTasks) {
  std::lock_guard lock(sInstance->fLock);
  // Appends to what the vector already holds, and includes dead tasks that no purge has removed
  // yet.
  for (VTask* task : sInstance->fTasks) outTasks.emplace_back(task);
}

uint32_t VTaskMgr::GetRegistryStamp() {
  // The stamp moves with each insertion and removal, so a caller can compare two readings to learn
  // whether a list it fetched is out of date.
  std::lock_guard lock(sInstance->fLock);
  return sInstance->fRegistryStamp;
}

void VTaskMgr::RegisterTask(VTask* inTask) {
  if (inTask == nullptr) return;
  // Done before the lock is taken, because the purge takes it too and may wait for threads to end.
  PurgeDeadTasks();
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  // The registry's own reference, released by PurgeDeadTasks.
  inTask->Retain();
  const bool hasMain = !manager.fTasks.empty() && manager.fTasks.front() == manager.fMainTask;
  // The newest task goes right behind the main one: with main and A listed, adding B gives main,
  // B, A. Without a main task it goes to the front.
  manager.fTasks.insert(manager.fTasks.begin() + (hasMain ? 1 : 0), inTask);
  ++manager.fRegistryStamp;
}

void VTaskMgr::PurgeDeadTasks() {
  VTaskMgr& manager = *sInstance;
  // Spares the lock in the usual case where no task has died since the last purge.
  if (!manager.fDeadTasksPresent.load()) return;
  std::vector<VTask*> dead;
  VDebugContext* debug = VDebugContext::GetCurrent();
  {
    std::lock_guard lock(manager.fLock);
    if (debug != nullptr) debug->StartLowLevelMode();
    // Cleared first: a task that dies meanwhile sets it again.
    manager.fDeadTasksPresent.store(false);
    for (auto it = manager.fTasks.begin(); it != manager.fTasks.end();) {
      VTask* task = *it;
      // The main task is left alone even when dead; DeInit takes it out.
      if (task == manager.fMainTask || task->GetState() != eTaskStateDead) {
        ++it;
        continue;
      }
      it = manager.fTasks.erase(it);
      XMacTask* platform = task->GetPlatformTask();
      // Only ids drawn from the counter may be handed out again. A task without platform task got
      // 0, which stands for no id and must not enter the list, and an id set by the platform
      // belongs to it.
      if (platform != nullptr && platform->GetValueForVTaskID() != task->GetID()) manager.fFreedIDs.push_back(task->GetID());
      // The registry's reference moves along with the pointer and is released below.
      dead.push_back(task);
      ++manager.fRegistryStamp;
    }
    if (debug != nullptr) debug->StopLowLevelMode();
  }
  // Their destruction waits for their threads to end: never under the lock.
  for (VTask* task : dead) task->Release();
}

bool VTaskMgr::KillAllTasks(int32_t inTimeoutMs) {
  VTaskMgr& manager = *sInstance;
  auto othersLeft = [&manager] {
    std::lock_guard lock(manager.fLock);
    for (VTask* task : manager.fTasks)
      if (task != manager.fMainTask) return true;
    return false;
  };
  VTask* current = GetCurrentTask();
  // Only the main task may do the killing. Any other caller just learns whether tasks besides the
  // main one are left.
  if (current == nullptr || current != GetMainTask()) return !othersLeft();

  // Unsigned subtraction stays right across the wrap: a start of 0xFFFFFFF0 and a present time of
  // 0x10 give 32 ms. A timeout of 0 or less still gets one full round, since the time is tested at
  // its end.
  const uint32_t start = VSystem::GetCurrentTime();
  for (;;) {
    {
      std::lock_guard lock(manager.fLock);
      // Kill waits while a task is starting, and here that wait would hold the lock. A starting
      // task is passed over and met again in a later round, when it runs.
      for (VTask* task : manager.fTasks)
        if (task != manager.fMainTask && task->GetState() >= eTaskStateRunning) task->Kill();
    }
    PurgeDeadTasks();
    YieldNow();
    // The main task goes on serving its messages, so that a task waiting for one to be executed
    // here can get on with its end.
    VTask::ExecuteMessages(false);
    // The elapsed time, not a due time: the millisecond clock wraps.
    if (VSystem::GetCurrentTime() - start >= static_cast<uint32_t>(std::max(inTimeoutMs, 0))) break;
    if (!othersLeft()) break;
  }
  return !othersLeft();
}

// ---------------------------------------------------------------- delayed messages

bool VTaskMgr::RegisterDelayedMessage(VMessage* inMessage, int32_t inMilliseconds) {
  if (inMessage == nullptr) return true;
  // Truncated toward zero like the tick clock; kept within what a
  // difference of the wrapping clock can tell (some 414 days either way).
  const int64_t ticks = std::clamp<int64_t>(static_cast<int64_t>(inMilliseconds) * 60 / 1000, INT32_MIN / 2, INT32_MAX / 2);
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  const uint32_t now = VSystem::GetCurrentTicks();
  // This reference belongs to the entry and passes to whoever removes it with _TakeDelayedMessage.
  inMessage->Retain();
  // At 60 ticks a second, 100 ms become 6 ticks and 16 ms become 0. Because an entry is due only
  // when strictly past, even a delay of 0 waits for the next tick. The sum is unsigned so that it
  // may wrap.
  manager.fDelayedMessages.push_back({inMessage, static_cast<int32_t>(now + static_cast<uint32_t>(ticks))});
  return true;
}

// Removes the first entry, in order of registration, that passes the test, and hands its reference
// to the caller; null when none does. The test runs under the lock and should only look at the
// entry. Callers loop and take one message at a time, so that they can act on it with the lock
// free.
template <class F>
VMessage* VTaskMgr::_TakeDelayedMessage(F inTest) {
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  auto it = std::find_if(manager.fDelayedMessages.begin(), manager.fDelayedMessages.end(), inTest);
  if (it == manager.fDelayedMessages.end()) return nullptr;
  VMessage* message = it->fMessage;
  manager.fDelayedMessages.erase(it);
  return message;
}

void VTaskMgr::_CheckDelayedMessages() {
  // Read once for the whole loop: a message registered again while it runs, with a delay of 0 or
  // more, is not past this tick and waits for a later call.
  const uint32_t now = VSystem::GetCurrentTicks();
  // Due when strictly past, told by the difference: the tick clock wraps,
  // and a due time beyond the wrap is still in the future.
  auto due = [now](const DelayedMessage& inEntry) {
    // With now at 0xFFFFFFFE and a due tick of 5, the difference is 7 and the entry waits; with
    // the two swapped it is -7 and the entry is due.
    return static_cast<int32_t>(static_cast<uint32_t>(inEntry.fDue) - now) < 0;
  };
  while (VMessage* message = _TakeDelayedMessage(due)) {
    message->RePost();
    message->Release();
  }
}

void VTaskMgr::CancelMessages(const IMessageable* inTarget) {
  auto forTarget = [inTarget](const DelayedMessage& inEntry) { return inEntry.fMessage->IsFor(inTarget); };
  while (VMessage* message = _TakeDelayedMessage(forTarget)) {
    message->Abort();
    message->Release();
  }
  // The queues are cancelled outside the lock: aborting wakes senders and
  // may destroy messages, whose code must be free to use the registry.
  std::vector<VMessageQueue*> queues;
  {
    VTaskMgr& manager = *sInstance;
    std::lock_guard lock(manager.fLock);
    for (VTask* task : manager.fTasks) {
      if (VMessageQueue* queue = task->fMessageQueue.load()) {
        // The reference keeps the queue alive should its task go away once the lock is free.
        queue->Retain();
        queues.push_back(queue);
      }
    }
  }
  for (VMessageQueue* queue : queues) {
    queue->CancelMessages(inTarget);
    queue->Release();
  }
}

size_t VTaskMgr::CountMessagesFor(const IMessageable* inTarget) {
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  size_t count = static_cast<size_t>(std::count_if(manager.fDelayedMessages.begin(), manager.fDelayedMessages.end(),
                                                   [inTarget](const DelayedMessage& inEntry) {
                                                     return inEntry.fMessage->IsFor(inTarget);
                                                   }));
  // Counted under the same lock as the delayed messages. A message that _CheckDelayedMessages has
  // removed but not yet posted again shows up in neither sum.
  for (VTask* task : manager.fTasks) count += task->CountMessagesFor(inTarget);
  return count;
}

// ---------------------------------------------------------------- data keys

uint32_t VTaskMgr::CreateDataKey(DataDestructor inDestructor) {
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  for (size_t i = 0; i < manager.fDataKeys.size(); ++i) {
    // A deleted key is given out again before the table grows. Keys are the index plus 1, which
    // keeps 0 free for no key: with three keys and key 2 deleted, the next call answers 2.
    if (manager.fDataKeys[i].fFree) {
      manager.fDataKeys[i] = {inDestructor, false};
      return static_cast<uint32_t>(i + 1);
    }
  }
  manager.fDataKeys.push_back({inDestructor, false});
  return static_cast<uint32_t>(manager.fDataKeys.size());
}

void VTaskMgr::DeleteDataKey(uint32_t inKey) {
  if (inKey == 0 || !sInstanceInited.load()) return;
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  // The slot is only marked, so the other keys keep their numbers. Values that tasks stored under
  // the key are not touched, and DisposeData calls no destructor for them while it is free.
  if (inKey <= manager.fDataKeys.size()) manager.fDataKeys[inKey - 1].fFree = true;
}

bool VTaskMgr::CheckDataKey(uint32_t inKey) {
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  return inKey != 0 && inKey <= manager.fDataKeys.size() && !manager.fDataKeys[inKey - 1].fFree;
}

void VTaskMgr::DisposeData(void* const* inFirst, void* const* inLast) {
  VTaskMgr& manager = *sInstance;
  for (void* const* value = inFirst; value < inLast; ++value) {
    if (*value == nullptr) continue;
    // A value's place in the array is its key: the first belongs to key 1, the third to key 3.
    const size_t key = static_cast<size_t>(value - inFirst) + 1;
    DataDestructor destructor = nullptr;
    {
      std::lock_guard lock(manager.fLock);
      if (key <= manager.fDataKeys.size() && !manager.fDataKeys[key - 1].fFree)
        destructor = manager.fDataKeys[key - 1].fDestructor;
    }
    // Called with the lock free, so that a destructor may itself use keys or the registry. The
    // array is not changed; emptying it is up to the caller.
    if (destructor != nullptr) destructor(*value);
  }
}

// ---------------------------------------------------------------- stacks

size_t VTaskMgr::GetStackSizeForMainTask() {
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  // Computed on the first request and then kept; 65536 steps in when the platform cannot tell.
  if (manager.fMainStackSize == 0) {
    manager.fMainStackSize = manager.fPlatform.ComputeMainTaskStackSize();
    if (manager.fMainStackSize == 0) manager.fMainStackSize = 65536;
  }
  return manager.fMainStackSize;
}

size_t VTaskMgr::GetDefaultStackSize() {
  // Fetched before the lock is taken, as this call takes it as well.
  const size_t main = GetStackSizeForMainTask();
  VTaskMgr& manager = *sInstance;
  std::lock_guard lock(manager.fLock);
  // The main task's size, but at most 1048576: a main stack of 8388608 gives 1048576, one of
  // 524288 gives 524288.
  if (manager.fDefaultStackSize == 0) manager.fDefaultStackSize = std::min<size_t>(main, 1048576);
  return manager.fDefaultStackSize;
}

void VTaskMgr::SetDefaultStackSize(size_t inSize) {
  std::lock_guard lock(sInstance->fLock);
  // Setting 0 brings back the computed default at the next request.
  sInstance->fDefaultStackSize = inSize;
}

size_t VTaskMgr::GetCurrentFreeStackSize() { return sInstance->fPlatform.GetCurrentFreeStackSize(); }

// ---------------------------------------------------------------- fibers

bool VTaskMgr::IsCurrentTaskFiber() {
  VTask* task = GetCurrentTask();
  return task != nullptr && task->IsFiber();
}

void VTaskMgr::Yield() {
  // Does nothing on a thread of its own, whereas YieldNow also gives up the processor there.
  if (IsCurrentTaskFiber()) _WithScheduler([](IFiberScheduler* inScheduler) { inScheduler->Yield(); });
}

void VTaskMgr::YieldNow() {
  if (IsCurrentTaskFiber())
    _WithScheduler([](IFiberScheduler* inScheduler) { inScheduler->YieldNow(); });
  else
    sched_yield();
}

void VTaskMgr::YieldToFiber(VTask* inTarget) { sInstance->fPlatform.YieldToFiber(inTarget); }

void VTaskMgr::CurrentFiberWaitFlag(int* ioFlag, int inValue) {
  // Does not check that the caller is a fiber; that is left to the caller.
  _WithScheduler([&](IFiberScheduler* inScheduler) { inScheduler->WaitFlag(ioFlag, inValue); });
}

void VTaskMgr::CurrentFiberWaitFlagWithTimeout(int* ioFlag, int inValue, int inTimeoutMs) {
  _WithScheduler(
      [&](IFiberScheduler* inScheduler) { inScheduler->WaitFlagWithTimeout(ioFlag, inValue, inTimeoutMs); });
}

// The scheduler compares the flag's bits; an unsigned stamp may be read
// through its signed type.
void VTaskMgr::CurrentFiberWaitFlag(const uint32_t* inStamp, uint32_t inLastStamp) {
  // The cast keeps the bits: a last stamp of 0xFFFFFFFF is handed on as -1 and still compares
  // equal.
  CurrentFiberWaitFlag(reinterpret_cast<int*>(const_cast<uint32_t*>(inStamp)), static_cast<int>(inLastStamp));
}

void VTaskMgr::CurrentFiberWaitFlagWithTimeout(const uint32_t* inStamp, uint32_t inLastStamp, int32_t inTimeoutMs) {
  CurrentFiberWaitFlagWithTimeout(reinterpret_cast<int*>(const_cast<uint32_t*>(inStamp)),
                                  static_cast<int>(inLastStamp), inTimeoutMs);
}

void VTaskMgr::SetFiberScheduler(IFiberScheduler* inScheduler) {
  // Null is ignored, so a scheduler can be replaced here but not removed.
  if (inScheduler == nullptr) return;
  inScheduler->Retain();
  IFiberScheduler* old = nullptr;
  {
    std::lock_guard lock(sInstance->fLock);
    old = sInstance->fScheduler;
    sInstance->fScheduler = inScheduler;
  }
  // Released outside the lock, since this may destroy the old scheduler. Fibers still inside one
  // of its calls hold their own reference through _WithScheduler.
  if (old != nullptr) old->Release();
}

IFiberScheduler* VTaskMgr::RetainFiberScheduler() {
  std::lock_guard lock(sInstance->fLock);
  // Retained before the lock is let go, or a replacement in between could release the last
  // reference.
  if (sInstance->fScheduler != nullptr) sInstance->fScheduler->Retain();
  return sInstance->fScheduler;
}

void VTaskMgr::FiberStoppedBeingScheduled(VTask* inTask) {
  // Meant for a fiber that will not run again and so cannot report its own end. The calling task
  // is plainly still running and is left out, as are tasks of another style and those already
  // dead.
  if (inTask != nullptr && inTask->GetStyle() == eTaskStyleFiber && inTask != GetCurrentTask() &&
      inTask->GetState() != eTaskStateDead)
    inTask->_SetStateDead();
}

void VTaskMgr::SetSystemEventPolling(bool inPolling) {
  _WithScheduler([=](IFiberScheduler* inScheduler) { inScheduler->SetSystemEventPolling(inPolling); });
}

void VTaskMgr::WakeUpSystemEventPolling() {
  _WithScheduler([](IFiberScheduler* inScheduler) { inScheduler->WakeUpSystemEventPolling(); });
}

void VTaskMgr::PollAndExecuteUpdateEvent() {
  _WithScheduler([](IFiberScheduler* inScheduler) { inScheduler->PollAndExecuteUpdateEvent(); });
}

void VTaskMgr::SetDirectUpdate(bool inDirect) {
  _WithScheduler([=](IFiberScheduler* inScheduler) { inScheduler->SetDirectUpdate(inDirect); });
}

void VTaskMgr::MAC_BeginHandlingUpdateEventsOnly() {
  bool first;
  {
    std::lock_guard lock(sInstance->fLock);
    // Calls may nest: only the step from 0 to 1 turns polling off, and only the step back to 0
    // turns it on again. The switch itself comes after the lock, which fetching the scheduler
    // needs.
    first = sInstance->fUpdateEventsNesting++ == 0;
  }
  if (first) SetSystemEventPolling(false);
}

void VTaskMgr::MAC_StopHandlingUpdateEventsOnly() {
  bool last;
  {
    std::lock_guard lock(sInstance->fLock);
    // A stop without a matching begin is ignored, so that the count cannot fall below 0.
    if (sInstance->fUpdateEventsNesting == 0) return;
    last = --sInstance->fUpdateEventsNesting == 0;
  }
  if (last) SetSystemEventPolling(true);
}

// ---------------------------------------------------------------- task layer

void VTaskMgr::_TaskStarted(VTask* inTask) {
  sInstance->fPlatform.TaskStarted(inTask);
  VString name;
  inTask->GetName(name);
  // Names the calling thread, so this has to run on the task's own thread; a name given before the
  // start takes effect here.
  sInstance->fPlatform.SetCurrentThreadName(name, inTask->GetID());
}

void VTaskMgr::_TaskStopped(VTask* inTask) { sInstance->fPlatform.TaskStopped(inTask); }

}  // namespace qorv
