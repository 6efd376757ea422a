#pragma once
// A message runs on the task that owns its target. While in flight it holds
// the target's messaging context; whoever takes that context away (the
// executing task, or an abort) decides the message's fate.
//
// Only what the task layer needs is here yet: executing and aborting a
// queued message and binding it to a target. Posting, sending and delays
// come with the messaging layer.

#include <atomic>
#include <cstdint>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"

namespace qorv {

class IMessageable;
class VMessagingContext;

class VMessage : public VObject, public IRefCountable {
 public:
  VMessage() = default;
  ~VMessage() override;
  VMessage(const VMessage&) = delete;
  VMessage& operator=(const VMessage&) = delete;

  // 0: the message never merges with a queued one.
  virtual uint32_t GetCoalescingSignature() const { return 0; }
  // Hands the message to its target's DoMessage.
  virtual void DoExecute();
  // Asked of a queued message about a new one of the same signature: false
  // when this one absorbs it.
  virtual bool DoCoalesce(const VMessage&) { return true; }

  // Runs the message on the executing task; nothing when it has no context
  // any more (aborted, given up or already run).
  void Execute();
  // Gives the message up without running it.
  void Abort();
  // Binds the message to the target's context without queuing it; true when
  // a context is now bound.
  bool ActivateContext(IMessageable* inTarget);

  bool Answered() const { return fAnswered.load(std::memory_order_acquire); }
  bool Aborted() const { return fAborted.load(std::memory_order_acquire); }
  void AnswerIt() { fAnswered.store(true, std::memory_order_release); }

 private:
  VMessagingContext* _TakeContext() { return fContext.exchange(nullptr, std::memory_order_acq_rel); }

  std::atomic<VMessagingContext*> fContext{nullptr};
  // The context taken by Execute, for DoExecute to reach the target.
  VMessagingContext* fExecutingContext = nullptr;
  std::atomic<bool> fAnswered{false};
  std::atomic<bool> fAborted{false};
};

}  // namespace qorv
