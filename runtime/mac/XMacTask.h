#pragma once
// Platform tasks: a preemptive task runs on a thread of its own, on a stack
// with a guard page, and starts, sleeps and wakes up through its semaphore;
// a fiber task runs on a fiber, a thread that runs only while it holds the
// baton of its group.

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "memory_strings/VObject.h"
#include "runtime/mac/XMacTaskMgr.h"

namespace qorv::platform {
class Semaphore;
struct GuardedStack;
}  // namespace qorv::platform

namespace qorv {

class XMacFiber;

// Ties a fiber to its task.
struct _FiberData {
  explicit _FiberData(VTask* inTask) { SetTask(inTask); }
  void SetTask(VTask* inTask);

  VTask* fTask = nullptr;
  VTaskID fTaskID = 0;
};

class XMacTask : public VObject {
 public:
  XMacTask(VTask* inTask, bool inForMainThread);
  ~XMacTask() override;
  XMacTask(const XMacTask&) = delete;
  XMacTask& operator=(const XMacTask&) = delete;

  virtual bool Run() = 0;
  virtual void WakeUp() = 0;
  // Waits until the next WakeUp.
  virtual void Freeze() = 0;
  virtual void Sleep(int32_t inMilliseconds) = 0;
  virtual bool CheckSystemMessages() = 0;
  // Ends the calling task, which runs on this platform task; does not
  // return.
  [[noreturn]] virtual void Exit(VTask* inNext) = 0;
  // The task id the platform gives; 0 when the manager is to give one.
  virtual VTaskID GetValueForVTaskID() const { return 0; }
  // The share of one processor the thread used (over its life: Linux keeps
  // no recent figure); false and 0 when it cannot be read.
  virtual bool GetCPUUsage(double& outUsage) const;
  // System and user times in seconds; false and 0 when they cannot be read.
  virtual bool GetCPUTimes(double& outSystem, double& outUser) const;

  static XMacTaskMgr& GetManager();

  size_t GetCurrentFreeStackSize() const;
  pthread_t GetThread() const { return fThread; }
  size_t GetStackSize() const { return fStackSize.load(std::memory_order_acquire); }
  XMacFiber* GetFiber() const { return fFiber; }
  VTask* GetReturnTask() const { return fReturnTask; }
  bool IsForMainThread() const { return fForMainThread; }

 protected:
  // The common body of a task's thread or fiber: the task runs on the
  // calling thread, then ends (its next task gets the fiber's baton).
  void _Run();
  // The end of the task on its thread: it stops being the thread's task and
  // is marked dead.
  void _End();
  // Records the calling thread's stack as this task's.
  void _TakeCallingThreadStack();

  pthread_t fThread{};
  std::atomic<pid_t> fThreadID{0};
  XMacFiber* fFiber = nullptr;
  std::unique_ptr<_FiberData> fFiberData;
  VTask* fTask;
  VTask* fReturnTask = nullptr;
  // The size the task was given; its frames go down to the lowest address.
  std::atomic<size_t> fStackSize{0};
  std::atomic<uintptr_t> fStackLow{0};
  bool fForMainThread;
};

class XMacTask_preemptive : public XMacTask {
 public:
  // For the calling (main) thread.
  explicit XMacTask_preemptive(VTask* inTask);
  // For a thread that _CreateThread makes.
  XMacTask_preemptive(VTask* inTask, bool inForNewThread);
  // Lets a thread that never started end, and waits for the thread.
  ~XMacTask_preemptive() override;

  // Null (the object deleted) when the thread cannot be made; outError
  // then tells the system's reason.
  static XMacTask_preemptive* Create(VTask* inTask, int& outError);

  bool Run() override;
  void WakeUp() override;
  void Freeze() override;
  void Sleep(int32_t inMilliseconds) override;
  bool CheckSystemMessages() override { return false; }
  [[noreturn]] void Exit(VTask* inNext) override;
  // The kernel's id of the thread.
  VTaskID GetValueForVTaskID() const override { return fThreadID.load(std::memory_order_acquire); }

  // A thread on a guarded stack of the task's size, waiting for Run: 0, or
  // the system's reason when it cannot be made. Nothing is raised here: the
  // task tells it when it is asked to start, by its name.
  int _CreateThread();

 private:
  static void* _ThreadProc(void* inPlatformTask);

  const std::unique_ptr<platform::Semaphore> fSemaphore;
  const std::unique_ptr<platform::GuardedStack> fStack;
  bool fJoinable = false;
  // Set by the destructor: the thread leaves without running the task.
  std::atomic<bool> fAbandoned{false};
};

class XMacTask_fiber : public XMacTask {
 public:
  explicit XMacTask_fiber(VTask* inTask) : XMacTask(inTask, false) {}

  // Makes the fiber and switches to it; returns when the baton comes back.
  // False when the fiber cannot be made or the caller is no fiber task.
  bool Run() override;
  void WakeUp() override;
  void Freeze() override;
  void Sleep(int32_t inMilliseconds) override;
  bool CheckSystemMessages() override { return false; }
  [[noreturn]] void Exit(VTask* inNext) override;

 private:
  static void _FiberProc(void* inData);

  // The flag on which the fiber task waits; changed atomically.
  int fWakeCounter = 0;
};

}  // namespace qorv
