#pragma once
// The door through which fiber tasks yield and wait. The task manager holds
// one; by default it is VScheduler_void, which does nothing, so that a fiber
// task runs until it ends or hands over to another fiber itself.

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

class VTask;

class IFiberScheduler : public IRefCountable {
 public:
  virtual void Yield() = 0;
  virtual void YieldNow() = 0;
  // Wait while *ioFlag equals inValue (at most inTimeoutMs).
  virtual void WaitFlag(int* ioFlag, int inValue) = 0;
  virtual void WaitFlagWithTimeout(int* ioFlag, int inValue, int inTimeoutMs) = 0;
  virtual void SetSystemEventPolling(bool inPolling) = 0;
  virtual bool WithSystemEventPolling() const = 0;
  virtual void PollAndExecuteUpdateEvent() = 0;
  virtual void SetDirectUpdate(bool inDirect) = 0;
  virtual void WakeUpSystemEventPolling() = 0;
  virtual void RequiresSystemEventPolling() = 0;
  // Clears *outNotHandled when the scheduler started the fiber itself, and
  // then answers whether it did.
  virtual bool RunFiber(VTask* inTask, bool* outNotHandled) = 0;
  virtual void SetSystemCallCFRunloop(bool inAllowed) = 0;
  virtual bool ExecuteInProcess0() = 0;
  virtual void SetDirectUpdateAllowedEvenIfWaitingForFlag(bool inAllowed) = 0;
};

class VScheduler_void : public VObject, public IFiberScheduler {
 public:
  void Yield() override {}
  void YieldNow() override {}
  void WaitFlag(int*, int) override {}
  void WaitFlagWithTimeout(int*, int, int) override {}
  void SetSystemEventPolling(bool) override {}
  bool WithSystemEventPolling() const override { return true; }
  void PollAndExecuteUpdateEvent() override {}
  void SetDirectUpdate(bool) override {}
  void WakeUpSystemEventPolling() override {}
  void RequiresSystemEventPolling() override {}
  bool RunFiber(VTask*, bool*) override { return false; }
  void SetSystemCallCFRunloop(bool) override {}
  bool ExecuteInProcess0() override { return false; }
  void SetDirectUpdateAllowedEvenIfWaitingForFlag(bool) override {}
};

}  // namespace qorv
QORV_API_END
