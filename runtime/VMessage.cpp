/*
 * Delivers a message to the task of its target, runs it there and lets the sender wait for the
 * end; a second part drives idle work through messages that post their own successors. The context
 * bound in fContext marks a message as in flight, and its reference passes from _Bind to whoever
 * takes it out again. Running, aborting and giving up each begin by taking that context, so of
 * several threads that try at once one wins and the others leave the message alone. The outcome is
 * recorded in fAnswered or fAborted, and _Finish wakes a sender blocked on the reply event or
 * serving its own queue.
 */
#include "runtime/VMessage.h"

#include <algorithm>

#include "memory_strings/VSyncEvent.h"
#include "runtime/IMessageable.h"
#include "runtime/VMessageQueue.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace qorv {

namespace {

// Waits are cut into slices so that a waiting task notices that it is dying.
constexpr int32_t kWaitSliceMs = 1000;

// Milliseconds since inStart, read as signed so that the wrapping clock
// stays right across the wrap.
int32_t ElapsedSince(uint32_t inStart) { return static_cast<int32_t>(VSystem::GetCurrentTime() - inStart); }

}  // namespace

VMessage::~VMessage() {
  // A message destroyed while still bound gives back the reference it holds on the context.
  if (VMessagingContext* context = _TakeContext()) context->Release();
}

// A null target asks the opposite question: whether the message is bound to no context.
bool VMessage::IsFor(const IMessageable* inTarget) const {
  const VMessagingContext* context = fContext.load(std::memory_order_acquire);
  return inTarget != nullptr ? context == inTarget->GetMessagingContext() : context == nullptr;
}

void VMessage::DoExecute() {
  // fExecutingContext is set only while _Run is under way, so a direct call outside it does
  // nothing.
  if (fExecutingContext == nullptr) return;
  if (IMessageable* target = fExecutingContext->GetTarget()) target->DoMessage(*this);
}

// ---------------------------------------------------------------- binding

VTask* VMessage::_Bind(VMessagingContext* inContext, bool* outInFlight) {
  // Consumes the caller's reference on inContext: it moves into fContext on success and is
  // released on failure. The returned task carries a reference that the caller must release.
  // outInFlight turns true only when the task was found but another binding was already in place.
  if (outInFlight != nullptr) *outInFlight = false;
  if (inContext == nullptr) return nullptr;
  VTask* task = nullptr;
  if (inContext->IsEnabled() && inContext->GetTarget() != nullptr && inContext->GetTaskID() != 0)
    task = VTaskMgr::RetainTaskByID(inContext->GetTaskID());
  // Installed by exchange from null: of two threads that post the same
  // free message at once, one finds it in flight.
  VMessagingContext* expected = nullptr;
  if (task == nullptr || !fContext.compare_exchange_strong(expected, inContext, std::memory_order_acq_rel)) {
    if (task != nullptr) {
      if (outInFlight != nullptr) *outInFlight = true;
      task->Release();
    }
    inContext->Release();
    return nullptr;
  }
  // Cleared only by the thread that installed its context; a losing post must not wipe the outcome
  // of the delivery in progress.
  fAnswered.store(false, std::memory_order_release);
  fAborted.store(false, std::memory_order_release);
  return task;
}

void VMessage::_Run(VMessagingContext* inContext) {
  fExecutingContext = inContext;
  DoExecute();
  // Reset before _Finish, because once the answered flag is set the sender may reuse or free the
  // message.
  fExecutingContext = nullptr;
  _Finish(inContext, true);
}

void VMessage::_Finish(VMessagingContext* inContext, bool inAnswered) {
  // The senders' event and queue are taken before the flag is set: a sender
  // that sees the flag may free them at once.
  VSyncEvent* event = fReplyEvent.load(std::memory_order_acquire);
  if (event != nullptr) event->Retain();
  VMessageQueue* senderQueue = fSenderQueue.load(std::memory_order_acquire);
  if (senderQueue != nullptr) senderQueue->Retain();
  (inAnswered ? fAnswered : fAborted).store(true, std::memory_order_release);
  // From the store above on, only locals are touched, since the message itself may be gone. The
  // event wakes a sender in _Send, the nudge one that serves its queue in _PostAndWait.
  if (event != nullptr) {
    event->Unlock();
    event->Release();
  }
  if (senderQueue != nullptr) {
    senderQueue->Nudge();
    senderQueue->Release();
  }
  inContext->Release();
}

// The caller has already taken the context, so if the target pulls the message from the queue
// before it is removed here, Execute finds no context and does nothing.
void VMessage::_Withdraw(VMessagingContext* inContext) {
  if (VTask* task = VTaskMgr::RetainTaskByID(inContext->GetTaskID())) {
    if (VMessageQueue* queue = task->RetainMessageQueue()) {
      queue->RemoveMessage(this);
      queue->Release();
    }
    task->Release();
  }
}

// ---------------------------------------------------------------- posting

bool VMessage::_Post(VMessagingContext* inContext, bool inExecuteNowIfSameTask, bool* outInFlight) {
  VTask* task = _Bind(inContext, outInFlight);
  if (task == nullptr) return false;
  bool posted = true;
  if (inExecuteNowIfSameTask && VTask::GetCurrent() == task) {
    // Taken before the run, so the message is no longer bound while its handler works.
    if (VMessagingContext* context = _TakeContext()) _Run(context);
  } else if (!task->AddMessage(this)) {
    // Absorbed by a queued message, or the task has ended: free again.
    if (VMessagingContext* context = _TakeContext()) context->Release();
    posted = false;
  }
  task->Release();
  return posted;
}

bool VMessage::_PostDelayed(VMessagingContext* inContext, int32_t inDelayMs, bool* outInFlight) {
  VTask* task = _Bind(inContext, outInFlight);
  if (task == nullptr) return false;
  // The task was needed only to check that the target can be reached. The binding stays for the
  // length of the delay, so the message counts as in flight meanwhile.
  task->Release();
  return VTaskMgr::RegisterDelayedMessage(this, inDelayMs);
}

bool VMessage::PostTo(IMessageable* inTarget, bool inExecuteNowIfSameTask, int32_t inDelayMs) {
  if (inTarget == nullptr) return false;
  // A message already on its way counts as posted and is not queued twice; the sending methods
  // answer false in this case.
  if (IsInFlight()) return true;
  // The reference obtained here is consumed by _Post or _PostDelayed, so it is not released in
  // this method.
  VMessagingContext* context = inTarget->RetainMessagingContext();
  if (context == nullptr) return false;
  bool inFlight = false;
  const bool posted =
      inDelayMs != 0 ? _PostDelayed(context, inDelayMs, &inFlight) : _Post(context, inExecuteNowIfSameTask, &inFlight);
  // Another post bound it since the test above: in flight all the same.
  return posted || inFlight;
}

// Queues a bound message again for the same context. The task is looked up afresh, since it may
// have ended or the target may have gone in the meantime. Unlike _Bind, this leaves the answered
// and aborted flags as they are.
void VMessage::RePost() {
  VMessagingContext* context = _TakeContext();
  if (context == nullptr) return;
  VTask* task = nullptr;
  if (context->IsEnabled() && context->GetTarget() != nullptr && context->GetTaskID() != 0)
    task = VTaskMgr::RetainTaskByID(context->GetTaskID());
  VMessagingContext* expected = nullptr;
  if (task != nullptr && fContext.compare_exchange_strong(expected, context, std::memory_order_acq_rel)) {
    // A message that the queue does not take is dropped, not left in flight
    // for ever.
    if (!task->AddMessage(this)) {
      if (VMessagingContext* taken = _TakeContext()) taken->Release();
    }
  } else {
    context->Release();
  }
  if (task != nullptr) task->Release();
}

// ---------------------------------------------------------------- sending

bool VMessage::_Send(VMessagingContext* inContext, int32_t inTimeoutMs, bool inWaitWithoutLimit) {
  VTask* task = _InstallContextAndRetainTask(inContext);
  if (task == nullptr) return false;
  VTask* caller = VTask::GetCurrent();
  // Waiting here would block the one task that could run the message, so it runs at once.
  if (caller == task) {
    if (VMessagingContext* context = _TakeContext()) _Run(context);
    task->Release();
    return true;
  }

  VSyncEvent* event = new VSyncEvent;
  // Must be in place before the message is queued: the target may finish it before AddMessage even
  // returns, and _Finish wakes only an event it finds.
  fReplyEvent.store(event, std::memory_order_release);
  bool result = false;
  if (!task->AddMessage(this)) {
    if (VMessagingContext* context = _TakeContext()) context->Release();
  } else {
    const bool began = caller != nullptr && caller->_BeginWaiting(eWaitingForReply);
    const bool set = inWaitWithoutLimit ? event->Lock() : event->Lock(inTimeoutMs);
    if (!set) {
      // On a timeout, sender and target compete for the context. If the sender gets it, the
      // message has not begun and is given up. If not, the handler is under way and the sender
      // must wait for its end, past the limit if need be. With a limit of 100 ms, a handler that
      // starts at 90 ms and runs for 500 ms makes the send return after about 590 ms, with true.
      if (VMessagingContext* context = _TakeContext()) {
        // Not begun: given up, and out of the queue.
        fAborted.store(true, std::memory_order_release);
        _Withdraw(context);
        context->Release();
      } else {
        // Running or being aborted right now: its end is near.
        event->Lock();
      }
    }
    if (caller != nullptr) caller->_EndWaiting(began);
    result = !Aborted();
  }
  // Cleared before the release, so that a later delivery of the same message does not find an
  // event that is gone.
  fReplyEvent.store(nullptr, std::memory_order_release);
  event->Release();
  task->Release();
  return result;
}

bool VMessage::SendTo(IMessageable* inTarget) {
  if (inTarget == nullptr || IsInFlight()) return false;
  VMessagingContext* context = inTarget->RetainMessagingContext();
  return context != nullptr && _Send(context, 0, true);
}

bool VMessage::SendTo(IMessageable* inTarget, int32_t inTimeoutMs) {
  if (inTarget == nullptr || IsInFlight()) return false;
  VMessagingContext* context = inTarget->RetainMessagingContext();
  return context != nullptr && _Send(context, inTimeoutMs, false);
}

bool VMessage::SendOrPostTo(VMessagingContext* inContext, int32_t inDelayMs, bool inExecuteNowIfSameTask, bool inSend,
                            int32_t inTimeoutMs) {
  if (inContext == nullptr || IsInFlight()) return false;
  // The paths below each consume one reference; the caller keeps its own.
  inContext->Retain();
  // A delay takes precedence over inSend: with 50 ms and inSend true the message is posted and
  // nobody waits for it.
  if (inDelayMs != 0) return _PostDelayed(inContext, inDelayMs, nullptr);
  return inSend ? _Send(inContext, inTimeoutMs, false) : _Post(inContext, inExecuteNowIfSameTask);
}

bool VMessage::PostToAndWaitExecutingMessages(IMessageable* inTarget) { return _PostAndWait(inTarget, 0, true); }

bool VMessage::PostToAndWaitExecutingMessages(IMessageable* inTarget, int32_t inTimeoutMs) {
  return _PostAndWait(inTarget, inTimeoutMs, false);
}

// Posts the message and, while waiting, runs messages queued for the calling task. If the target's
// handler in turn sends to the caller, that message is served and both go on, where a plain SendTo
// would leave each waiting for the other.
bool VMessage::_PostAndWait(IMessageable* inTarget, int32_t inTimeoutMs, bool inWithoutLimit) {
  if (inTarget == nullptr || IsInFlight()) return false;
  VTask* caller = VTask::GetCurrent();
  // Without messages of its own to serve, a thread simply waits.
  if (caller == nullptr) return inWithoutLimit ? SendTo(inTarget) : SendTo(inTarget, inTimeoutMs);

  VMessageQueue* queue = caller->RetainMessageQueue();
  // Set before posting, so that _Finish can nudge this queue however soon the message ends.
  fSenderQueue.store(queue, std::memory_order_release);
  const uint32_t start = VSystem::GetCurrentTime();
  VMessagingContext* context = inTarget->RetainMessagingContext();
  // When the target lives on the calling task, _Post has already run the message and there is
  // nothing to wait for.
  if (context != nullptr && _Post(context, true) && !Answered()) {
    const bool began = caller->_BeginWaiting(eWaitingForReply);
    for (;;) {
      // With a limit of 2500 ms the first slice is 1000 ms; after 1800 ms the remaining 700 ms are
      // the slice. An overrun limit gives 0, not a negative wait.
      const int32_t slice =
          inWithoutLimit ? kWaitSliceMs : std::clamp(inTimeoutMs - ElapsedSince(start), 0, kWaitSliceMs);
      caller->_ExecuteMessages(caller->_RetainMessageWithTimeout(slice, nullptr), true);
      if (Answered() || Aborted()) break;
      if (inWithoutLimit) continue;
      if (ElapsedSince(start) >= inTimeoutMs || caller->GetState() >= eTaskStateDying) break;
    }
    caller->_EndWaiting(began);
    // After an answer or abort the context is already gone and the loop below ends at once. After
    // a timeout, taking it means the message had not begun, so it can be withdrawn.
    if (VMessagingContext* taken = _TakeContext()) {
      fAborted.store(true, std::memory_order_release);
      _Withdraw(taken);
      taken->Release();
    } else {
      // The target's task is running it right now.
      while (!Answered() && !Aborted()) VTask::Sleep(10);
    }
  }
  fSenderQueue.store(nullptr, std::memory_order_release);
  if (queue != nullptr) queue->Release();
  return Answered();
}

// ---------------------------------------------------------------- the executing side

void VMessage::Execute() {
  // Does nothing when the sender has given up or another thread took the context first.
  if (VMessagingContext* context = _TakeContext()) _Run(context);
}

void VMessage::Abort() {
  // Ends the message without running it; a sender waiting in _Send is woken and gets false.
  if (VMessagingContext* context = _TakeContext()) _Finish(context, false);
}

// Replaces the binding whatever it was and releases the old context. With a null target the
// message ends up unbound and the result is false.
bool VMessage::ActivateContext(IMessageable* inTarget) {
  VMessagingContext* context = inTarget != nullptr ? inTarget->RetainMessagingContext() : nullptr;
  if (VMessagingContext* old = fContext.exchange(context, std::memory_order_acq_rel)) old->Release();
  return context != nullptr;
}

// ---------------------------------------------------------------- functions

void VFunctionMessage::PostToAndWait(VTask* inTask, Function&& inFunction) {
  // Without a task the function is dropped, not run.
  if (inTask == nullptr) return;
  VRefPtr<VFunctionMessage> message = AdoptRef(new VFunctionMessage(std::move(inFunction)));
  message->PostToAndWaitExecutingMessages(inTask);
}

void VFunctionMessage::PostFunctionTo(VTask* inTask, Function&& inFunction) {
  if (inTask == nullptr) return;
  VRefPtr<VFunctionMessage> message = AdoptRef(new VFunctionMessage(std::move(inFunction)));
  // Passing false means the function waits its turn in the queue even when inTask is the calling
  // task.
  message->PostTo(inTask, false, 0);
}

void VFunctionMessage::PostToMainTaskAndWait(Function&& inFunction, bool inRunHere) {
  VTask* main = VTaskMgr::GetMainTask();
  // Runs the function directly when asked to, when there is no main task, or when the caller is
  // the main task already. PostToMainTask differs: without a main task it drops the function
  // unless inRunHere is set.
  if (!inRunHere && main != nullptr && VTask::GetCurrent() != main)
    PostToAndWait(main, std::move(inFunction));
  else
    inFunction();
}

void VFunctionMessage::PostToMainTask(Function&& inFunction, bool inRunHere) {
  if (inRunHere)
    inFunction();
  else
    PostFunctionTo(VTaskMgr::GetMainTask(), std::move(inFunction));
}

// ---------------------------------------------------------------- idling

bool IIdleable::Link::Idle() {
  // Held during the call, so that Cut waits for its end; recursive, so that
  // the object may stop idling or go from its own DoIdle.
  std::lock_guard lock(fLock);
  // False tells XIdleMessage to end its chain: the object is gone or has stopped idling.
  if (fIdleable == nullptr || !fIdleable->IsIdling()) return false;
  fIdleable->DoIdle();
  return true;
}

void IIdleable::Link::Cut() {
  // Once this returns, no other thread is inside DoIdle through this link, and no later Idle can
  // reach the object.
  std::lock_guard lock(fLock);
  fIdleable = nullptr;
}

// The object owns the creation reference; each idle message adds its own, so the link can outlive
// the object.
IIdleable::IIdleable() : fLink(new Link(this)) {}

IIdleable::~IIdleable() {
  StopIdling();
  fLink->Cut();
  fLink->Release();
}

void IIdleable::StartIdling() { StartIdling(VTask::GetCurrent()); }

// Holds a reference on the task it idles on and moves the registration when the task changes. For
// the same task only the flag is raised again.
void IIdleable::StartIdling(VTask* inTask) {
  fIdling.store(true, std::memory_order_release);
  if (inTask == fIdlingTask) return;
  if (fIdlingTask != nullptr) {
    fIdlingTask->UnregisterIdler(this);
    fIdlingTask->Release();
  }
  fIdlingTask = inTask;
  if (inTask != nullptr) {
    inTask->Retain();
    inTask->RegisterIdler(this);
  }
}

void IIdleable::StopIdling() {
  // Lowered before the barrier; the other way round, an idle message could start DoIdle just after
  // the barrier was passed.
  fIdling.store(false, std::memory_order_release);
  // An idle message calling DoIdle right now ends first; later ones see
  // that the object no longer idles.
  fLink->Barrier();
  if (fIdlingTask != nullptr) {
    fIdlingTask->UnregisterIdler(this);
    fIdlingTask->Release();
    fIdlingTask = nullptr;
  }
}

void IIdleable::Idle() {
  if (IsIdling()) DoIdle();
}

XIdleMessage::XIdleMessage(IIdleable* inIdleable) : XIdleMessage(inIdleable->fLink) {}

// Holds the link, not the object, so a message still queued neither keeps the object alive nor
// touches it once it is cut off.
XIdleMessage::XIdleMessage(IIdleable::Link* inLink) : fLink(inLink) { fLink->Retain(); }

XIdleMessage::~XIdleMessage() { fLink->Release(); }

// Each run posts one successor 16 ms later, which gives at most about 62 calls of DoIdle a second
// (1000 / 16). The chain ends by itself at the first run that finds the object gone or no longer
// idling.
void XIdleMessage::DoExecute() {
  if (!fLink->Idle()) return;
  VTask* task = VTask::GetCurrent();
  if (task == nullptr) return;
  XIdleMessage* next = new XIdleMessage(fLink);
  next->PostTo(task, false, 16);
  next->Release();
}

}  // namespace qorv
