/*
 * Runs tasks either on threads of their own or on fibers, and ends them there. Create makes a
 * preemptive task's thread at once; it publishes its id, then waits on a semaphore until Run
 * signals it. A fiber task gets its fiber only in Run, which switches to it straight away. Both
 * then pass through _Run, which makes the task current and executes it, and _End, after which the
 * task may be destroyed. Fibers with the same return task form a group that hands one baton
 * around.
 */
#include "runtime/mac/XMacTask.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>

#include "platform/PlatformThreads.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "runtime/mac/XMacFiber.h"

namespace qorv {

void _FiberData::SetTask(VTask* inTask) {
  fTask = inTask;
  fTaskID = inTask != nullptr ? inTask->GetID() : 0;
}

// ---------------------------------------------------------------- XMacTask

XMacTask::XMacTask(VTask* inTask, bool inForMainThread) : fTask(inTask), fForMainThread(inForMainThread) {
  if (inForMainThread) {
    fThread = pthread_self();
    fThreadID.store(platform::GetCurrentThreadID());
    _TakeCallingThreadStack();
  }
}

XMacTask::~XMacTask() {
  // This body runs before the members are destroyed, so fFiberData, which the fiber was given,
  // still exists while the fiber is deleted.
  if (fFiber != nullptr) DeleteFiber(fFiber);
}

XMacTaskMgr& XMacTask::GetManager() { return VTaskMgr::GetPlatformManager(); }

void XMacTask::_TakeCallingThreadStack() {
  void* low = nullptr;
  size_t size = 0;
  if (!platform::GetThreadStackBounds(pthread_self(), low, size)) return;
  fStackLow.store(reinterpret_cast<uintptr_t>(low));
  size_t none = 0;
  // Only a size still 0 is filled in, as for the main thread; one stored earlier by _CreateThread
  // or XMacTask_fiber::Run stays.
  fStackSize.compare_exchange_strong(none, size);
}

size_t XMacTask::GetCurrentFreeStackSize() const {
  // The frame, not a local: a local may live outside the stack (the
  // address checker moves them to the heap).
  const uintptr_t address = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t low = fStackLow.load();
  // The stack grows down towards fStackLow: with a low end of 0x1000 and a frame at 0x5000, 0x4000
  // bytes are left. The frame is the caller's, so the result has a meaning only on the task's own
  // thread.
  return address > low ? address - low : 0;
}

bool XMacTask::GetCPUUsage(double& outUsage) const {
  return platform::GetThreadCPUUsage(fThreadID.load(std::memory_order_acquire), outUsage);
}

bool XMacTask::GetCPUTimes(double& outSystem, double& outUser) const {
  return platform::GetThreadCPUTimes(fThreadID.load(std::memory_order_acquire), outSystem, outUser);
}

void XMacTask::_Run() {
  _TakeCallingThreadStack();
  fThreadID.store(platform::GetCurrentThreadID(), std::memory_order_release);
  GetManager().SetCurrentTask(fTask);
  fTask->_Run();
}

void XMacTask::_End() {
  // Whatever the thread still does while it ends (thread-local destructors
  // included) must not reach a task that may be destroyed meanwhile.
  GetManager().SetCurrentTask(nullptr);
  fTask->_SetStateDead();
}

// ---------------------------------------------------------------- XMacTask_preemptive

XMacTask_preemptive::XMacTask_preemptive(VTask* inTask)
    : XMacTask(inTask, true),
      fSemaphore(std::make_unique<platform::Semaphore>()),
      fStack(std::make_unique<platform::GuardedStack>()) {
  if (GetManager().AreFibersAllowed() && XMacFiber::GetCurrent() != nullptr) {
    fFiber = XMacFiber::GetCurrent();
    // The main task is its own return task, which makes it the root of the group that its fibers
    // join.
    fReturnTask = inTask;
    // Takes ownership of the data XMacTaskMgr::Init allocated without a task; SetTask then ties it
    // to the main one.
    fFiberData.reset(static_cast<_FiberData*>(fFiber->GetData()));
    if (fFiberData != nullptr) fFiberData->SetTask(inTask);
  }
}

XMacTask_preemptive::XMacTask_preemptive(VTask* inTask, bool)
    : XMacTask(inTask, false),
      fSemaphore(std::make_unique<platform::Semaphore>()),
      fStack(std::make_unique<platform::GuardedStack>()) {}

XMacTask_preemptive::~XMacTask_preemptive() {
  if (fJoinable) {
    // Set before the signal, so that a thread still waiting in _ThreadProc sees it on waking and
    // leaves. A task already started is not cut short: the join waits for its end.
    fAbandoned.store(true);
    fSemaphore->Signal();
    if (pthread_equal(fThread, pthread_self())) {
      // Never reached by the registry's order of things; the stack the
      // thread stands on cannot be given back.
      pthread_detach(fThread);
      *fStack = platform::GuardedStack();
    } else {
      pthread_join(fThread, nullptr);
    }
  }
  platform::FreeGuardedStack(*fStack);
}

XMacTask_preemptive* XMacTask_preemptive::Create(VTask* inTask, int& outError) {
  XMacTask_preemptive* task = new XMacTask_preemptive(inTask, true);
  outError = task->_CreateThread();
  if (outError != 0) {
    // fJoinable is still false here, so the destructor does not try to join a thread that was
    // never made.
    delete task;
    return nullptr;
  }
  return task;
}

int XMacTask_preemptive::_CreateThread() {
  // Below the system's minimum the thread could not be made at all.
  const size_t size = std::max<size_t>(fTask->GetStackSize(), PTHREAD_STACK_MIN);
  if (!platform::AllocateGuardedStack(size, platform::GetThreadStackReserve(), *fStack))
    return errno != 0 ? errno : ENOMEM;
  // Stored before the thread exists, because _TakeCallingThreadStack replaces only a 0 and would
  // otherwise record the size the system reports.
  fStackSize.store(fStack->fUsableSize);
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstack(&attributes, fStack->fStack, fStack->fStackSize);
    if (error == 0) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    if (error == 0) error = pthread_create(&fThread, &attributes, _ThreadProc, this);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    platform::FreeGuardedStack(*fStack);
    return error;
  }
  fJoinable = true;
  // The thread tells its id before it waits to start: the task's id is
  // known when the constructor ends.
  fThreadID.wait(0, std::memory_order_acquire);
  return 0;
}

void* XMacTask_preemptive::_ThreadProc(void* inPlatformTask) {
  XMacTask_preemptive* self = static_cast<XMacTask_preemptive*>(inPlatformTask);
  if (GetManager().AreFibersAllowed()) {
    self->fFiberData = std::make_unique<_FiberData>(self->fTask);
    self->fFiber = static_cast<XMacFiber*>(ConvertThreadToFiber(self->fFiberData.get()));
    self->fReturnTask = self->fTask;
  }
  // Published after the fiber fields are set: _CreateThread waits for this id with acquire order,
  // so its caller also sees fFiber, fFiberData and fReturnTask.
  self->fThreadID.store(platform::GetCurrentThreadID(), std::memory_order_release);
  self->fThreadID.notify_all();

  // The semaphore also counts wake-ups: one given before Run does not start
  // the task.
  for (;;) {
    self->fSemaphore->Wait();
    if (self->fAbandoned.load()) return nullptr;
    if (self->fTask->GetState() == eTaskStateStarting) break;
  }
  self->_Run();
  self->_End();
  return nullptr;
}

// A wake-up given before Freeze or Sleep is kept by the semaphore and lets the next wait return at
// once.
void XMacTask_preemptive::WakeUp() { fSemaphore->Signal(); }
void XMacTask_preemptive::Freeze() { fSemaphore->Wait(); }
void XMacTask_preemptive::Sleep(int32_t inMilliseconds) { fSemaphore->Wait(inMilliseconds); }

bool XMacTask_preemptive::Run() {
  if (!fJoinable) return false;
  // The task's state must already be eTaskStateStarting; otherwise the thread uses up this signal
  // and waits again.
  fSemaphore->Signal();
  return true;
}

void XMacTask_preemptive::Exit(VTask*) {
  _End();
  pthread_exit(nullptr);
}

// ---------------------------------------------------------------- XMacTask_fiber

bool XMacTask_fiber::Run() {
  VTask* caller = VTaskMgr::GetCurrentTask();
  XMacTask* callerPlatform = caller != nullptr ? caller->GetPlatformTask() : nullptr;
  // Only a fiber can be handed the baton back when this one lets it go.
  if (callerPlatform == nullptr || XMacFiber::GetCurrent() == nullptr) return false;
  const size_t size = fTask->GetStackSize();
  fStackSize.store(size);
  fFiberData = std::make_unique<_FiberData>(fTask);
  fFiber = static_cast<XMacFiber*>(CreateFiberEx(0, size, 1, &_FiberProc, fFiberData.get()));
  if (fFiber == nullptr) return false;
  // The caller's return task is inherited: if main starts F1 and F1 starts F2, both return to
  // main, not F2 to F1. XMacTaskMgr::YieldToFiber relies on this to recognise a group.
  fReturnTask = callerPlatform->GetReturnTask() != nullptr ? callerPlatform->GetReturnTask() : caller;
  SwitchToFiber(fFiber);
  GetManager().SetCurrentTask(caller);
  return true;
}

void XMacTask_fiber::_FiberProc(void* inData) {
  // The platform task is found through the VTask, which must therefore hold it before Run is
  // called.
  XMacTask_fiber* self = static_cast<XMacTask_fiber*>(static_cast<_FiberData*>(inData)->fTask->GetPlatformTask());
  self->_Run();
  VTask* next = self->GetReturnTask();
  self->Exit(next == self->fTask ? nullptr : next);
}

void XMacTask_fiber::Exit(VTask* inNext) {
  // Looked up before _End, since the loop below must not touch this object once its task is marked
  // dead.
  XMacTask* next = inNext != nullptr ? inNext->GetPlatformTask() : nullptr;
  _End();
  // A dead fiber switched to again hands the baton straight back.
  for (;;) {
    if (next == nullptr || !SwitchToFiber(next->GetFiber())) pthread_exit(nullptr);
  }
}

void XMacTask_fiber::Sleep(int32_t inMilliseconds) {
  // The wait gets the counter's value at the call, say 3; a WakeUp makes it 4, so the flag no
  // longer matches.
  VTaskMgr::CurrentFiberWaitFlagWithTimeout(&fWakeCounter, std::atomic_ref<int>(fWakeCounter).load(),
                                            inMilliseconds);
}

void XMacTask_fiber::WakeUp() {
  // The counter changes before the yield, so that a fiber given the baton already finds the new
  // value.
  std::atomic_ref<int>(fWakeCounter).fetch_add(1);
  VTaskMgr::YieldNow();
}

void XMacTask_fiber::Freeze() {
  VTaskMgr::CurrentFiberWaitFlag(&fWakeCounter, std::atomic_ref<int>(fWakeCounter).load());
}

}  // namespace qorv
