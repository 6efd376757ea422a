/*
 * Links an object to its messages through a counted context that can outlive it. The object holds
 * one reference from construction to destruction, and its methods work on the context's atomics,
 * so holders on other tasks see each change.
 */
#include "runtime/IMessageable.h"

namespace qorv {

VMessagingContext::VMessagingContext(IMessageable* inTarget)
    : fTarget(inTarget), fTaskID(VTaskMgr::GetCurrentTaskID()) {}

VTaskID VMessagingContext::GetMessagingTask() const {
  return GetTarget() != nullptr ? fTaskID.load(std::memory_order_acquire) : 0;
}

IMessageable::IMessageable() : fContext(new VMessagingContext(this)) {}

IMessageable::~IMessageable() {
  // Messages still in flight keep the context but no longer reach us.
  fContext->fTarget.store(nullptr, std::memory_order_release);
  // Comes after the target is cleared, because this may be the last reference and the context may
  // go with it.
  fContext->Release();
}

void IMessageable::DoMessage(VMessage&) {}

void IMessageable::StartMessaging() { fContext->fEnabled.store(true, std::memory_order_release); }

void IMessageable::StopMessaging() { fContext->fEnabled.store(false, std::memory_order_release); }

VTaskID IMessageable::GetMessagingTask() const { return fContext->GetMessagingTask(); }

void IMessageable::SetMessagingTask(VTaskID inTaskID) { fContext->fTaskID.store(inTaskID, std::memory_order_release); }

VMessagingContext* IMessageable::RetainMessagingContext() const {
  fContext->Retain();
  return fContext;
}

}  // namespace qorv
