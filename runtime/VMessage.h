#pragma once
// A message runs on the task that owns its target. While in flight (queued,
// delayed or being sent) it holds the target's messaging context; whoever
// takes that context away (the executing task, an abort, or a sender whose
// time ran out) decides the message's fate, so each message ends exactly
// once: answered, aborted or dropped. A message that is done may be sent
// again.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

class IMessageable;
class VMessageQueue;
class VMessagingContext;
class VSyncEvent;
class VTask;

class VMessage : public VObject, public IRefCountable {
 public:
  VMessage() = default;
  ~VMessage() override;
  VMessage(const VMessage&) = delete;
  VMessage& operator=(const VMessage&) = delete;

  // 0: the message never merges with a queued one. Asked while the target
  // queue's lock is held, like DoCoalesce: both must be quick and must not
  // wait for other tasks.
  virtual uint32_t GetCoalescingSignature() const { return 0; }
  // Hands the message to its target's DoMessage.
  virtual void DoExecute();
  // Asked of a queued message about a new one of the same signature: false
  // when this one absorbs it.
  virtual bool DoCoalesce(const VMessage&) { return true; }

  // Queues the message on the target's task, runs it at once when the
  // caller is that task and inExecuteNowIfSameTask is set, or, with a delay
  // (negative: one already passed), hands it to the task manager. True when
  // queued, run or delayed, and for a message still in flight (which is
  // left as it is).
  bool PostTo(IMessageable* inTarget, bool inExecuteNowIfSameTask = false, int32_t inDelayMs = 0);
  // Queues the message and waits until it has run; true when it ran. Runs
  // at once when the caller is the target's task.
  bool SendTo(IMessageable* inTarget);
  // Waits at most inTimeoutMs (below 1: does not wait). A message that the
  // target's task has not begun by then is given up; one that it is running
  // is waited for.
  bool SendTo(IMessageable* inTarget, int32_t inTimeoutMs);
  // The same operations addressed to a context that the caller keeps.
  bool SendOrPostTo(VMessagingContext* inContext, int32_t inDelayMs, bool inExecuteNowIfSameTask, bool inSend,
                    int32_t inTimeoutMs);
  // Posts, then executes the calling task's own messages until this one has
  // run, so that two tasks that message each other never block each other.
  // True when it ran. On a thread that is no task it waits like SendTo.
  bool PostToAndWaitExecutingMessages(IMessageable* inTarget);
  // The same for at most inTimeoutMs, and only while the calling task is not
  // dying.
  bool PostToAndWaitExecutingMessages(IMessageable* inTarget, int32_t inTimeoutMs);

  // Hands a delayed message that is due to its context's task; a message
  // whose target or task is gone, or that the queue refuses, is dropped
  // (neither run nor aborted).
  void RePost();
  // Runs the message on the executing task; nothing when it has no context
  // any more (aborted, given up or already run).
  void Execute();
  // Gives the message up without running it, releasing a waiting sender.
  void Abort();
  // Binds the message to the target's context without queuing it; true when
  // a context is now bound.
  bool ActivateContext(IMessageable* inTarget);

  bool Answered() const { return fAnswered.load(std::memory_order_acquire); }
  bool Aborted() const { return fAborted.load(std::memory_order_acquire); }
  void AnswerIt() { fAnswered.store(true, std::memory_order_release); }
  // Queued, delayed or being sent.
  bool IsInFlight() const { return fContext.load(std::memory_order_acquire) != nullptr; }
  // In flight to the target (null: not in flight). Compares contexts only,
  // so it is safe while another task takes the context away.
  bool IsFor(const IMessageable* inTarget) const;

  // Each consumes the context reference it is given. Binds the message to
  // the context and answers the context's task, retained; null when the
  // context is disabled, its target or task is gone, or the message is in
  // flight already.
  VTask* _InstallContextAndRetainTask(VMessagingContext* inContext) { return _Bind(inContext, nullptr); }
  // *outInFlight (when given) tells that another post or send bound the
  // message first.
  bool _Post(VMessagingContext* inContext, bool inExecuteNowIfSameTask, bool* outInFlight = nullptr);
  bool _Send(VMessagingContext* inContext, int32_t inTimeoutMs, bool inWaitWithoutLimit);

 private:
  VMessagingContext* _TakeContext() { return fContext.exchange(nullptr, std::memory_order_acq_rel); }
  VTask* _Bind(VMessagingContext* inContext, bool* outInFlight);
  bool _PostDelayed(VMessagingContext* inContext, int32_t inDelayMs, bool* outInFlight);
  bool _PostAndWait(IMessageable* inTarget, int32_t inTimeoutMs, bool inWithoutLimit);
  // Runs DoExecute with the taken context, then ends the message answered.
  void _Run(VMessagingContext* inContext);
  // Ends a message whose context the caller took: wakes the senders, then
  // releases the context.
  void _Finish(VMessagingContext* inContext, bool inAnswered);
  // A message given up while queued leaves the queue of the context's task.
  void _Withdraw(VMessagingContext* inContext);

  std::atomic<VMessagingContext*> fContext{nullptr};
  // The context taken by the executing task, for DoExecute to reach the
  // target.
  VMessagingContext* fExecutingContext = nullptr;
  // Owned by the blocking sender while it waits.
  std::atomic<VSyncEvent*> fReplyEvent{nullptr};
  // Owned by a sender that executes its own messages while it waits.
  std::atomic<VMessageQueue*> fSenderQueue{nullptr};
  std::atomic<bool> fAnswered{false};
  std::atomic<bool> fAborted{false};
};

// Runs a callable on a task.
class VFunctionMessage : public VMessage {
 public:
  using Function = std::function<void()>;

  explicit VFunctionMessage(Function&& inFunction) : fFunction(std::move(inFunction)) {}

  void DoExecute() override { fFunction(); }

  // Runs the function on the task and waits, executing the caller's own
  // messages meanwhile; a null task: nothing.
  static void PostToAndWait(VTask* inTask, Function&& inFunction);
  // Queues it: it runs later even when the caller is that task.
  static void PostFunctionTo(VTask* inTask, Function&& inFunction);
  // With inRunHere, or on the main task, the function runs at once on the
  // calling thread.
  static void PostToMainTaskAndWait(Function&& inFunction, bool inRunHere = false);
  static void PostToMainTask(Function&& inFunction, bool inRunHere = false);

 private:
  Function fFunction;
};

// Idle work of an object, run by the idle passes of the task it idles on.
// A subclass that idles must stop idling in its own destructor, before its
// DoIdle can no longer run.
class IIdleable {
 public:
  IIdleable();
  // Stops idling: returns only once no pass calls this object any more.
  virtual ~IIdleable();
  IIdleable(const IIdleable&) = delete;
  IIdleable& operator=(const IIdleable&) = delete;

  virtual void DoIdle() {}

  // Idles on the calling task (a thread that is no task: on none).
  void StartIdling();
  void StartIdling(VTask* inTask);
  // May be called from any task: once it returns, no idle pass (nor idle
  // message chain) calls this object any more.
  void StopIdling();
  bool IsIdling() const { return fIdling.load(std::memory_order_acquire); }
  // Called by the idle passes: DoIdle while idling.
  void Idle();

 private:
  friend class XIdleMessage;

  // Shared with the idle messages of this object, which may outlive it.
  class Link : public IRefCountable {
   public:
    explicit Link(IIdleable* inIdleable) : fIdleable(inIdleable) {}
    // Calls DoIdle of the object, unless it is gone; true when it did.
    bool Idle();
    // No call after this returns; waits for one in progress on another
    // thread.
    void Cut();
    // Waits for a call in progress on another thread.
    void Barrier() { std::lock_guard lock(fLock); }

   private:
    std::recursive_mutex fLock;
    IIdleable* fIdleable;
  };

  VTask* fIdlingTask = nullptr;
  std::atomic<bool> fIdling{false};
  Link* fLink;
};

// Calls an idleable's DoIdle, then posts itself again to the calling task
// 16 ms later, while the idleable idles.
class XIdleMessage : public VMessage {
 public:
  explicit XIdleMessage(IIdleable* inIdleable);
  ~XIdleMessage() override;

  void DoExecute() override;

 private:
  explicit XIdleMessage(IIdleable::Link* inLink);

  IIdleable::Link* fLink;
};

}  // namespace qorv
QORV_API_END
