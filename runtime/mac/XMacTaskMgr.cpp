/*
 * Creates the platform side of tasks, passes the baton between fibers and answers questions about
 * the calling thread's stack and name. Init comes before CreateMain, because the main task adopts
 * the fiber that Init made of the thread.
 */
#include "runtime/mac/XMacTaskMgr.h"

#include <unistd.h>

#include "app/VProcess.h"
#include "memory_strings/VString.h"
#include "platform/PlatformThreads.h"
#include "runtime/VTask.h"
#include "runtime/mac/XMacFiber.h"
#include "runtime/mac/XMacTask.h"

namespace qorv {

// The key has no destructor, so nothing is done with a thread's value when the thread ends.
XMacTaskMgr::XMacTaskMgr() { pthread_key_create(&fForeignIDKey, nullptr); }

bool XMacTaskMgr::Init(VProcess* inProcess) {
  const bool fibers = inProcess != nullptr && inProcess->IsFibered();
  fFibersAllowed.store(fibers, std::memory_order_release);
  // The main task's platform task takes this fiber and its data over.
  if (fibers && XMacFiber::GetCurrent() == nullptr) ConvertThreadToFiber(new _FiberData(nullptr));
  return true;
}

XMacTask* XMacTaskMgr::CreateMain(VTask* inTask) {
  XMacTask* platform = new XMacTask_preemptive(inTask);
  SetCurrentTask(inTask);
  return platform;
}

XMacTask* XMacTaskMgr::Create(VTask* inTask, ETaskStyle inStyle, int& outError) {
  outError = 0;
  if (inStyle == eTaskStylePreemptive) return XMacTask_preemptive::Create(inTask, outError);
  if (inStyle == eTaskStyleFiber && AreFibersAllowed()) return new XMacTask_fiber(inTask);
  // Null with outError still 0 means the style is not available, unlike a system failure, which
  // sets outError.
  return nullptr;
}

void XMacTaskMgr::YieldToFiber(VTask* inTarget) {
  VTask* current = GetCurrentTask();
  if (current == nullptr || inTarget == nullptr || inTarget == current) return;
  XMacTask* from = current->GetPlatformTask();
  XMacTask* to = inTarget->GetPlatformTask();
  if (from == nullptr || to == nullptr || to->GetFiber() == nullptr) return;
  // A dead fiber's thread would hand the baton to nobody.
  if (inTarget->GetState() == eTaskStateDead) return;
  // Different return tasks mean different groups, and the baton stays within its group.
  if (from->GetReturnTask() != to->GetReturnTask()) return;
  // SwitchToFiber comes back here when the baton does, and the yielding task is made current
  // again.
  if (SwitchToFiber(to->GetFiber())) SetCurrentTask(current);
}

size_t XMacTaskMgr::ComputeMainTaskStackSize() const {
  void* low = nullptr;
  size_t size = 0;
  return platform::GetThreadStackBounds(pthread_self(), low, size) ? size : 0;
}

size_t XMacTaskMgr::GetCurrentFreeStackSize() const {
  if (VTask* task = GetCurrentTask(); task != nullptr && task->GetPlatformTask() != nullptr)
    return task->GetPlatformTask()->GetCurrentFreeStackSize();
  // A thread without a task has no recorded low end, so it gets the general limit.
  return GetCurrentFreeStackSizeStatic();
}

size_t XMacTaskMgr::GetCurrentFreeStackSizeStatic() { return platform::GetStackLimit(); }

void XMacTaskMgr::SetCurrentThreadName(const VString& inName, VTaskID inID) const {
  // On Linux the main thread's id equals the process id, and naming that thread would rename the
  // process in listings.
  if (platform::GetCurrentThreadID() == getpid()) return;
  VString text(inName);
  text.AppendPrintf(" (id = %d)", static_cast<int>(inID));
  platform::SetCurrentThreadName(to_string(text));
}

}  // namespace qorv
