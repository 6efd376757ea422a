#pragma once
// Objects that receive messages on the task that executes them, and the
// shared link (messaging context) between such an object and that task.
// Sending and posting come with the messages themselves.

#include <atomic>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VTaskMgr.h"

QORV_API_BEGIN
namespace qorv {

class IMessageable;
class VMessage;

// Shared by the target and by every message in flight to it.
class VMessagingContext : public VObject, public IRefCountable {
 public:
  // Bound to the calling task.
  explicit VMessagingContext(IMessageable* inTarget);

  // Null once the target is gone.
  IMessageable* GetTarget() const { return fTarget.load(std::memory_order_acquire); }
  // The executing task's id; 0 when the target is gone.
  VTaskID GetMessagingTask() const;

  bool IsEnabled() const { return fEnabled.load(std::memory_order_acquire); }
  // The task id even when the target is gone; 0 when unbound.
  VTaskID GetTaskID() const { return fTaskID.load(std::memory_order_acquire); }

 private:
  friend class IMessageable;

  std::atomic<IMessageable*> fTarget;
  std::atomic<VTaskID> fTaskID;
  std::atomic<bool> fEnabled{true};
};

class IMessageable {
 public:
  IMessageable();
  virtual ~IMessageable();
  IMessageable(const IMessageable&) = delete;
  IMessageable& operator=(const IMessageable&) = delete;

  // Does nothing by default.
  virtual void DoMessage(VMessage& ioMessage);

  void StartMessaging();
  // Later sends and posts to this object fail; queued messages still run.
  void StopMessaging();

  // The context's task id; 0 without context or target.
  VTaskID GetMessagingTask() const;
  // A task is made on another task and binds its context to itself.
  void SetMessagingTask(VTaskID inTaskID);
  // The context with one more reference; null without one.
  VMessagingContext* RetainMessagingContext() const;
  // Not retained: to tell the messages for this object by their context.
  const VMessagingContext* GetMessagingContext() const { return fContext; }

 private:
  VMessagingContext* fContext;
};

}  // namespace qorv
QORV_API_END
