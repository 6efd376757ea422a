#include "runtime/VMessage.h"

#include "runtime/IMessageable.h"

namespace qorv {

VMessage::~VMessage() {
  if (VMessagingContext* context = _TakeContext()) context->Release();
}

void VMessage::DoExecute() {
  if (fExecutingContext == nullptr) return;
  if (IMessageable* target = fExecutingContext->GetTarget()) target->DoMessage(*this);
}

void VMessage::Execute() {
  VMessagingContext* context = _TakeContext();
  if (context == nullptr) return;
  fExecutingContext = context;
  DoExecute();
  fExecutingContext = nullptr;
  AnswerIt();
  context->Release();
}

void VMessage::Abort() {
  VMessagingContext* context = _TakeContext();
  if (context == nullptr) return;
  fAborted.store(true, std::memory_order_release);
  context->Release();
}

bool VMessage::ActivateContext(IMessageable* inTarget) {
  VMessagingContext* context = inTarget != nullptr ? inTarget->RetainMessagingContext() : nullptr;
  if (VMessagingContext* old = fContext.exchange(context, std::memory_order_acq_rel)) old->Release();
  return context != nullptr;
}

}  // namespace qorv
